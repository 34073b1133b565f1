#pragma once

#include <cli/cli.hpp>
#include <format/toc.hpp>

#include <cstdint>
#include <filesystem>

namespace brv::cli {

// lzma wins over ultra, ultra over fast; none of them gives ZstdBalanced.
format::CompressionMethod choose_method(const Create& command);

// `archive` with ".brv" appended when its last component has no extension.
// A component has one when it contains a dot that is not its first character
// (so "name." has an empty one and ".hidden" none). Trailing separators and
// "." components do not count as the last component; a path without one
// (empty, a root, ".", or ending in "..") is returned unchanged.
std::filesystem::path with_default_extension(const std::filesystem::path& archive);

// "./" and the archive's file stem (its last component without the last
// extension, invalid Unicode replaced by U+FFFD), or "./" when the path has
// no last component or the stem is "." or ".." (so the destination is always
// below the current folder). An archive read from standard input ("-") has
// no name to give: it goes to "./", as a pipe into tar or unzip would.
std::filesystem::path default_destination(const std::filesystem::path& archive);

struct CompressionRatio
{
  double ratio = 0; // archive size as a percentage of the contents
  double saved = 0; // 100 - ratio; negative when the archive is larger
};

// 100 % when there are no contents.
CompressionRatio compression_ratio(std::uint64_t archive_size, std::uint64_t contents_size);

} // namespace brv::cli
