# CLI11 and nlohmann-json are header-only: a cross build uses the host's copies.
# Only their own folders are put on the include path, never /usr/include as a
# whole, which holds the host's C library headers.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: scripts/install-deps.sh installs it")
  endif()
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
endforeach()
add_library(proshivon_host_headers INTERFACE)
target_include_directories(proshivon_host_headers SYSTEM INTERFACE ${host_headers})
add_library(CLI11::CLI11 ALIAS proshivon_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS proshivon_host_headers)
