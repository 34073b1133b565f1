#pragma once

#include <extract/zip_source.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {

// The entry names of the central directory exactly as stored, in directory
// order. libzip turns a NUL byte of a name into a space, which would hide a
// name that must be refused; this scan keeps the bytes. It takes the
// earliest end record in the last 64 KiB that announces `expected_count`
// entries (ZIP64 records honoured) and gives nothing when there is none or
// its directory does not parse. Callers compare the names with libzip's to
// be sure both read the same directory.
std::optional<std::vector<std::string>> raw_central_names(ZipFileSource& source,
                                                          std::uint64_t expected_count);

} // namespace brv::extract
