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

# BRV_TSAN=ON builds everything with ThreadSanitizer instead (it cannot be
# combined with AddressSanitizer): every thread of the program, the tests'
# and the zstd library's workers through its pthread calls, is watched for
# data races and lock-order inversions, and a report fails the run. Build
# type Tsan: optimised lightly, as the sanitizer's own runtime cost is large.
option(BRV_TSAN "Build with ThreadSanitizer" OFF)
if(BRV_TSAN)
  if(BRV_SANITIZE)
    message(FATAL_ERROR "BRV_TSAN and BRV_SANITIZE cannot be combined")
  endif()
  set(BRV_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${BRV_TSAN_FLAGS})
  add_link_options(${BRV_TSAN_FLAGS})
endif()
set(CMAKE_C_FLAGS_TSAN "-O1 -g1" CACHE STRING "C flags of the Tsan build type")
set(CMAKE_CXX_FLAGS_TSAN "-O1 -g1" CACHE STRING "C++ flags of the Tsan build type")
set(CMAKE_ASM_FLAGS_TSAN "-g1" CACHE STRING "Assembler flags of the Tsan build type")

# The build type for the sanitized suite (BUILD_TYPE=Sanitize): unoptimised,
# with line tables for the reports' stack traces. Optimising sanitized code
# costs far more compile time than it saves when the suite runs: the CLI11
# translation unit takes about 110 s at -O2 -g with the sanitizers and 18 s
# at -O0.
set(CMAKE_C_FLAGS_SANITIZE "-O0 -g1" CACHE STRING "C flags of the Sanitize build type")
set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -g1" CACHE STRING "C++ flags of the Sanitize build type")
set(CMAKE_ASM_FLAGS_SANITIZE "-g1" CACHE STRING "Assembler flags of the Sanitize build type")
