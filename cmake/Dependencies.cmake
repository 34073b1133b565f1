# Every dependency comes from a Debian package (see scripts/setup.sh); nothing
# is downloaded at build time.
find_package(fmt REQUIRED)
find_package(zstd REQUIRED)
# Debian's libzip CMake package refers to tools that live in other packages,
# so libzip is found through pkg-config.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(libzip::zip ALIAS PkgConfig::LIBZIP)
# The generator of the Unicode lowercase tables (src/util) runs on Python 3.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
include(Blake3)
