# tovrik_require_pkgconfig(PREFIX MODULE NAMED WHY PACKAGES): the library
# pkg-config knows as MODULE, as the imported target PkgConfig::PREFIX; without
# it, configuring stops with a line that says what needs it and the Debian
# packages to install (scripts/install-packages programs installs them).
function(tovrik_require_pkgconfig prefix module named why packages)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
  if(NOT TARGET PkgConfig::${prefix})
    message(FATAL_ERROR "${named} not found, which ${why}: install Debian's ${packages} and "
                        "pkgconf (scripts/install-packages programs does)")
  endif()
endfunction()
