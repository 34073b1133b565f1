# Every dependency comes from a Debian package (see scripts/setup.sh); nothing
# is downloaded at build time. The Windows build has its own discovery.

# The generator of the Unicode lowercase tables (src/util) runs on the build
# machine's Python 3, also when cross-compiling.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(WIN32)
  include(WindowsDependencies)
  include(Blake3)
  return()
endif()
find_package(fmt REQUIRED)
find_package(zstd REQUIRED)
add_library(brv::zstd ALIAS zstd::libzstd_shared)
# Debian's libzip CMake package refers to tools that live in other packages,
# so libzip is found through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
# zlib, which libzip decodes Deflate with, also serves our own ZIP reader.
find_package(ZLIB REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
include(Blake3)
