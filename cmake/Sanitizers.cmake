# BRV_SANITIZE=ON builds everything (the program, the tests, BLAKE3) with
# AddressSanitizer and UndefinedBehaviorSanitizer; any report stops the
# program. Meant for a separate build folder, not for CI.
option(BRV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BRV_SANITIZE)
  set(BRV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  add_compile_options(${BRV_SANITIZE_FLAGS})
  add_link_options(${BRV_SANITIZE_FLAGS})
endif()
