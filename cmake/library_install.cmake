# The library's development files: the header, the static libraries, a CMake
# package (find_package(tovrik) gives tovrik::tovrik) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS tovrik_library EXPORT tovrikTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY include/tovrik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT tovrikTargets NAMESPACE tovrik:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tovrik
        COMPONENT development)
# The library extracts on threads of its own: a consumer links them too.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tovrikConfig.cmake
     "include(CMakeFindDependencyMacro)\nfind_dependency(Threads)\n"
     "include(\${CMAKE_CURRENT_LIST_DIR}/tovrikTargets.cmake)\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tovrikConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovrikConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tovrikConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tovrik COMPONENT development)
file(RELATIVE_PATH TOVRIK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/tovrik.pc.in tovrik.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tovrik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
