# BRV_SANITIZE=ON builds everything (the program, the tests, BLAKE3) with
# AddressSanitizer and UndefinedBehaviorSanitizer; any report stops the
# program. scripts/test.sh (and so CI) builds and runs the suite this way in a
# separate build folder.
option(BRV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BRV_SANITIZE)
  set(BRV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  add_compile_options(${BRV_SANITIZE_FLAGS})
  add_link_options(${BRV_SANITIZE_FLAGS})
endif()

# The build type for the sanitized suite (BUILD_TYPE=Sanitize): unoptimised,
# with line tables for the reports' stack traces. Optimising sanitized code
# costs far more compile time than it saves when the suite runs: the CLI11
# translation unit takes about 110 s at -O2 -g with the sanitizers and 18 s
# at -O0.
set(CMAKE_C_FLAGS_SANITIZE "-O0 -g1" CACHE STRING "C flags of the Sanitize build type")
set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -g1" CACHE STRING "C++ flags of the Sanitize build type")
set(CMAKE_ASM_FLAGS_SANITIZE "-g1" CACHE STRING "Assembler flags of the Sanitize build type")
