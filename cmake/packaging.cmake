# What the programs install, and the packages made of it: a .deb on Linux
# (cpack --preset deb), a .zip on Windows (cpack --preset windows).
if(WIN32)
  # A flat folder: the .exe files, the README, the licence, and the manual
  # pages as plain text, which Windows has no reader for otherwise; every text
  # file with Windows' line endings, so that Notepad of any age shows it.
  set(program_dir .)
  set(doc_dir .)
  find_program(TOVRIK_GROFF groff REQUIRED)
  foreach(page tovrik tovrik-tool)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
    add_custom_command(OUTPUT ${text}
      # Plain characters only (no overstrike), and without what Windows lacks
      # (the mount): the register Wn is set for that.
      COMMAND ${TOVRIK_GROFF} -man -Tascii -P-c -P-b -P-u -rWn=1
              ${PROJECT_SOURCE_DIR}/cmake/plain_manual.roff ${PROJECT_SOURCE_DIR}/man/${page}.1
              > ${text}.lf
      COMMAND ${CMAKE_COMMAND} -DINPUT=${text}.lf -DOUTPUT=${text}
              -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
              ${PROJECT_SOURCE_DIR}/cmake/plain_manual.roff
      COMMENT "Rendering the manual page ${page}(1) as text")
    list(APPEND documents ${text})
  endforeach()
  foreach(file README.md LICENSE)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/crlf/${file})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/${file} -DOUTPUT=${copy}
              -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
    list(APPEND documents ${copy})
  endforeach()
  add_custom_target(windows_documents ALL DEPENDS ${documents})
  install(FILES ${documents} DESTINATION ${doc_dir})
else()
  # Debian's way: manual pages and the changelog compressed (gzip -n, so that
  # the bytes do not depend on the time of the build), the licence as the
  # copyright file.
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  find_program(TOVRIK_GZIP gzip REQUIRED)
  foreach(source man/tovrik.1 man/tovrik-tool.1 packaging/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
      COMMAND ${TOVRIK_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/${source} > ${compressed}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source})
    list(APPEND compressed_documents ${compressed})
  endforeach()
  add_custom_target(compressed_documents ALL DEPENDS ${compressed_documents})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/tovrik.1.gz
                ${CMAKE_CURRENT_BINARY_DIR}/compressed/tovrik-tool.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.gz DESTINATION ${doc_dir})
  install(FILES LICENSE DESTINATION ${doc_dir} RENAME copyright)
  # The completion scripts, as the built tovrik-tool writes them from its
  # commands, where bash-completion and Debian's zsh look for them.
  set(completion_dir ${CMAKE_CURRENT_BINARY_DIR}/completion)
  add_custom_command(OUTPUT ${completion_dir}/tovrik-tool.bash ${completion_dir}/_tovrik-tool
    COMMAND ${CMAKE_COMMAND} -E make_directory ${completion_dir}
    COMMAND tovrik-tool completion bash > ${completion_dir}/tovrik-tool.bash
    COMMAND tovrik-tool completion zsh > ${completion_dir}/_tovrik-tool
    DEPENDS tovrik-tool)
  add_custom_target(completion_scripts ALL
                    DEPENDS ${completion_dir}/tovrik-tool.bash ${completion_dir}/_tovrik-tool)
  install(FILES ${completion_dir}/tovrik-tool.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tovrik-tool)
  install(FILES ${completion_dir}/_tovrik-tool
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION ${program_dir})
if(NOT WIN32)
  install(FILES README.md DESTINATION ${doc_dir})
  # A stripped program keeps the compilers' notes (.comment), which a package
  # has no use for.
  find_program(TOVRIK_OBJCOPY objcopy REQUIRED)
  foreach(program ${programs})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND ${TOVRIK_OBJCOPY} --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program_dir}/${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

set(CPACK_PACKAGE_NAME tovrik)
set(CPACK_PACKAGE_VENDOR "The tovrik developers")
set(TOVRIK_MAINTAINER "The tovrik developers <tovrik@example.org>" CACHE STRING
    "The packages' maintainer, as Debian's Maintainer field gives one")
set(CPACK_PACKAGE_CONTACT ${TOVRIK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack, list, extract and change flat archives of named entries")
# Lines of at most 80 characters, as Debian's description field wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tovrik unpacks a flat archive into the current directory: a 16-bit entry"
  "count, a table of 16-byte records (a 12-byte name and a 32-bit offset each),"
  "then the entries' bytes. It lists every entry as it goes, and never writes a"
  "name that could reach outside the directory."
  "."
  "tovrik-tool lists such archives and says what unpacking would do with each"
  "entry, tests them, extracts them safely, creates them, and replaces or"
  "deletes single entries, always writing a new archive in one atomic step."
  "It mounts an archive as a folder, and the Python module tovrik gives"
  "scripts the same library."
  "."
  "Released under the MIT licence.")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fuse3)   # fusermount3, which mount needs to mount as a user
  if(TOVRIK_PYTHON_DEPENDS)                 # the interpreter the module tovrik is built for
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${TOVRIK_PYTHON_DEPENDS}")
  endif()
endif()
include(CPack)
