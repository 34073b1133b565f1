# Dependencies of the Windows build, cross-compiled with MinGW-w64
# (scripts/build-windows.sh). Nothing here is found on the build machine's
# own library path:
# - zstd, libzip and bzip2 are static libraries cross-built from Debian's
#   source packages into BRV_WINDOWS_DEPS;
# - zlib is Debian's libz-mingw-w64-dev;
# - CLI11, fmt and nlohmann-json are header-only here: their headers come from
#   the Linux -dev packages through a folder of links, so that the Linux
#   include folder itself never reaches the cross compiler.
set(BRV_WINDOWS_DEPS "" CACHE PATH
    "Install prefix of the cross-built zstd, libzip and bzip2")
set(BRV_WINDOWS_ZLIB "/usr/x86_64-w64-mingw32/lib/libz.a" CACHE FILEPATH
    "Static zlib for the Windows build")
set(BRV_LINUX_INCLUDE "/usr/include" CACHE PATH
    "Where the header-only libraries' Linux packages put their headers")
if(NOT BRV_WINDOWS_DEPS OR NOT EXISTS "${BRV_WINDOWS_DEPS}/lib/libzip.a")
  message(FATAL_ERROR "BRV_WINDOWS_DEPS must name the prefix that "
                      "scripts/build-windows.sh fills with zstd and libzip")
endif()

function(brv_static_import target library include)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${include}")
endfunction()

brv_static_import(brv_windows_zlib "${BRV_WINDOWS_ZLIB}" "/usr/x86_64-w64-mingw32/include")
add_library(ZLIB::ZLIB ALIAS brv_windows_zlib)
brv_static_import(brv_windows_bz2 "${BRV_WINDOWS_DEPS}/lib/libbz2.a" "${BRV_WINDOWS_DEPS}/include")

brv_static_import(brv_windows_zstd "${BRV_WINDOWS_DEPS}/lib/libzstd.a" "${BRV_WINDOWS_DEPS}/include")
add_library(brv::zstd ALIAS brv_windows_zstd)

brv_static_import(brv_windows_zip "${BRV_WINDOWS_DEPS}/lib/libzip.a" "${BRV_WINDOWS_DEPS}/include")
set_target_properties(brv_windows_zip PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES "brv_windows_bz2;brv_windows_zlib;advapi32")
add_library(libzip::zip ALIAS brv_windows_zip)

# The folder of links to the header-only libraries.
set(_links "${CMAKE_BINARY_DIR}/linux-headers")
file(MAKE_DIRECTORY "${_links}")
foreach(_dir fmt CLI nlohmann)
  if(NOT EXISTS "${BRV_LINUX_INCLUDE}/${_dir}")
    message(FATAL_ERROR "${BRV_LINUX_INCLUDE}/${_dir} is missing; install "
                        "libfmt-dev, libcli11-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK "${BRV_LINUX_INCLUDE}/${_dir}" "${_links}/${_dir}" SYMBOLIC)
endforeach()

add_library(brv_windows_fmt INTERFACE)
target_include_directories(brv_windows_fmt SYSTEM INTERFACE "${_links}")
target_compile_definitions(brv_windows_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS brv_windows_fmt)

add_library(brv_windows_cli11 INTERFACE)
target_include_directories(brv_windows_cli11 SYSTEM INTERFACE "${_links}")
add_library(CLI11::CLI11 ALIAS brv_windows_cli11)

add_library(brv_windows_json INTERFACE)
target_include_directories(brv_windows_json SYSTEM INTERFACE "${_links}")
add_library(nlohmann_json::nlohmann_json ALIAS brv_windows_json)
