# BLAKE3 from the official C sources that Debian ships inside the Rust crate
# package librust-blake3-dev. The x86-64 assembly variants (SSE2, SSE4.1,
# AVX2, AVX-512) are built in and chosen at run time by blake3_dispatch.c.
set(BLAKE3_C_DIR "" CACHE PATH "Folder holding blake3.h and blake3.c")
if(NOT BLAKE3_C_DIR)
  file(GLOB _blake3_candidates LIST_DIRECTORIES true
       "/usr/share/cargo/registry/blake3-*/c")
  list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_dir IN LISTS _blake3_candidates)
    if(EXISTS "${_dir}/blake3.h" AND EXISTS "${_dir}/blake3_dispatch.c")
      set(BLAKE3_C_DIR "${_dir}" CACHE PATH "" FORCE)
      break()
    endif()
  endforeach()
endif()
if(NOT BLAKE3_C_DIR)
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev "
                      "or set BLAKE3_C_DIR")
endif()
message(STATUS "BLAKE3 sources: ${BLAKE3_C_DIR}")

add_library(blake3 STATIC
  "${BLAKE3_C_DIR}/blake3.c"
  "${BLAKE3_C_DIR}/blake3_dispatch.c"
  "${BLAKE3_C_DIR}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  # The same assembly in the GNU assembler's syntax for the Windows calling
  # convention when building with MinGW.
  if(WIN32)
    set(_blake3_abi windows_gnu)
  else()
    set(_blake3_abi unix)
  endif()
  foreach(_variant sse2 sse41 avx2 avx512)
    target_sources(blake3 PRIVATE "${BLAKE3_C_DIR}/blake3_${_variant}_x86-64_${_blake3_abi}.S")
  endforeach()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  target_sources(blake3 PRIVATE "${BLAKE3_C_DIR}/blake3_neon.c")
  target_compile_definitions(blake3 PRIVATE BLAKE3_USE_NEON=1)
else()
  target_compile_definitions(blake3 PRIVATE
    BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC "${BLAKE3_C_DIR}")
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
