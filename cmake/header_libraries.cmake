# CLI11 and nlohmann/json, which only tovrik-tool uses: both header-only, from
# Debian (libcli11-dev, nlohmann-json3-dev). A native build takes their CMake
# packages; a cross build gets each library's own folder, never the host's
# whole /usr/include, whose C library headers are not the target's.
if(CMAKE_CROSSCOMPILING)
  set(staged ${CMAKE_BINARY_DIR}/header-libraries)
  file(MAKE_DIRECTORY ${staged})
  foreach(library CLI nlohmann)
    if(NOT EXISTS /usr/include/${library})
      message(FATAL_ERROR "/usr/include/${library} not found: install libcli11-dev and nlohmann-json3-dev")
    endif()
    file(CREATE_LINK /usr/include/${library} ${staged}/${library} SYMBOLIC)
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${staged})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${staged})
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json CONFIG REQUIRED)
endif()
