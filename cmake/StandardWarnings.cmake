# Warnings for the project's own code only; third-party sources (BLAKE3) do
# not link this target. BRV_WERROR=ON turns them into errors.
option(BRV_WERROR "Treat warnings as errors" OFF)
add_library(brv_warnings INTERFACE)
target_compile_options(brv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(BRV_WERROR)
  target_compile_options(brv_warnings INTERFACE -Werror)
endif()
