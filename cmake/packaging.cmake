# What the programs install, and the packages made of it: a .deb on Linux
# (cpack --preset deb), a .zip on Windows (cpack --preset windows).
if(WIN32)
  # A flat folder: the .exe files, the README, the licence, and the manual
  # pages as plain text, which Windows has no reader for otherwise.
  set(program_dir .)
  set(doc_dir .)
  find_program(TOVRIK_GROFF groff REQUIRED)
  foreach(page tovrik tovrik-tool)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${TOVRIK_GROFF} -man -Tascii -P-c -P-b -P-u ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${text}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
      COMMENT "Rendering the manual page ${page}(1) as text")
    list(APPEND manual_texts ${text})
  endforeach()
  add_custom_target(manual_texts ALL DEPENDS ${manual_texts})
  install(FILES ${manual_texts} LICENSE DESTINATION ${doc_dir})
else()
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  install(FILES man/tovrik.1 man/tovrik-tool.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Debian keeps a package's licence as its copyright file.
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION ${program_dir})
install(FILES README.md DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME tovrik)
set(CPACK_PACKAGE_VENDOR "The tovrik developers")
set(CPACK_PACKAGE_CONTACT "The tovrik developers <tovrik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack, list, extract and change flat archives of named entries")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tovrik unpacks a flat archive (a 16-bit entry count, a table of 16-byte records, then the "
    "entries' bytes) into the current directory, listing every entry; tovrik-tool lists, tests, "
    "extracts, creates and changes such archives. Released under the MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The packages hold the programs and their documents; the library's
# development files (component "development") come with cmake --install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tovrik;Unspecified;/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tovrik-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tovrik_VERSION_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)    # the libraries the programs link, found by dpkg
endif()
include(CPack)
