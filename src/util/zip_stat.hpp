#pragma once

#include <zip.h>

#include <cstdint>

namespace brv::util {

// The answer of a libzip source callback to ZIP_SOURCE_STAT: a source whose
// only known property is its size. Returns what the callback returns.
zip_int64_t reply_zip_stat(void* data, zip_uint64_t length, zip_error_t* error, std::uint64_t size);

} // namespace brv::util
