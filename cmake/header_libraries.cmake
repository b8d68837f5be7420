# CLI11 and nlohmann/json, which only tovrik-tool uses: both header-only, from
# Debian (libcli11-dev, nlohmann-json3-dev). A native build takes their CMake
# packages; a cross build gets each library's own folder, never the host's
# whole /usr/include, whose C library headers are not the target's. Without
# them, configuring stops and names the packages (scripts/install-packages
# installs them).
if(CMAKE_CROSSCOMPILING)
  if(EXISTS /usr/include/CLI/CLI.hpp AND EXISTS /usr/include/nlohmann/json.hpp)
    set(staged ${CMAKE_BINARY_DIR}/header-libraries)
    file(MAKE_DIRECTORY ${staged})
    foreach(library CLI nlohmann)
      file(CREATE_LINK /usr/include/${library} ${staged}/${library} SYMBOLIC)
    endforeach()
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${staged})
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${staged})
  endif()
else()
  find_package(CLI11 CONFIG QUIET)
  find_package(nlohmann_json CONFIG QUIET)
endif()
if(NOT TARGET CLI11::CLI11 OR NOT TARGET nlohmann_json::nlohmann_json)
  message(FATAL_ERROR "CLI11 or nlohmann/json not found, which tovrik-tool is built with: "
                      "install Debian's libcli11-dev and nlohmann-json3-dev "
                      "(scripts/install-packages programs does)")
endif()
