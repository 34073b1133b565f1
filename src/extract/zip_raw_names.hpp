#pragma once

#include <extract/zip_source.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {

// The entry names of the central directory exactly as stored, in directory
// order. libzip turns a NUL byte of a name into a space, which would hide a
// name that must be refused; this scan keeps the bytes. It finds the end
// record the way a reader does (the earliest candidate in the last 64 KiB
// whose directory parses), honours the ZIP64 records, and gives nothing
// when no directory of exactly `expected_count` entries is found.
std::optional<std::vector<std::string>> raw_central_names(ZipFileSource& source, std::uint64_t expected_count);

} // namespace brv::extract
