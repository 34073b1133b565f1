/*
 * Fills in what a command line leaves open: the compression method, the archive's extension, the
 * folder to extract into and the percentages for the summary. The functions keep no state and do
 * not call one another; both path rules take the last component from platform::final_name.
 */
#include <cli/entry_rules.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brv::cli {

format::CompressionMethod choose_method(const Create& command)
{
  using format::CompressionMethod;
  if (command.lzma) {
    return CompressionMethod::Lzma2Ultra;
  }
  if (command.ultra) {
    return CompressionMethod::ZstdUltra;
  }
  if (command.fast) {
    return CompressionMethod::ZstdFast;
  }
  return CompressionMethod::ZstdBalanced;
}

std::filesystem::path with_default_extension(const std::filesystem::path& archive)
{
  const std::optional<platform::FinalName> name = platform::final_name(archive);
  if (!name || name->dot) {
    return archive;
  }
  // Cutting at `end` drops trailing separators, so "backup/" becomes "backup.brv".
  return platform::path_from_utf8(name->text.substr(0, name->end) + ".brv");
}

std::filesystem::path default_destination(const std::filesystem::path& archive)
{
  if (platform::names_standard_stream(archive)) {
    return platform::path_from_utf8("./");
  }
  const std::optional<platform::FinalName> name = platform::final_name(archive);
  const std::string_view stem = name ? name->stem() : std::string_view();
  // "..brv" and "...brv" have the stems "." and "..", which name the current
  // folder and its parent, not a folder below the current one.
  if (stem.empty() || stem == "." || stem == "..") {
    return platform::path_from_utf8("./");
  }
  // Only the last extension goes: "backup.tar.brv" is extracted into "./backup.tar".
  return platform::path_from_utf8("./" + util::utf8_lossy(stem));
}

CompressionRatio compression_ratio(std::uint64_t archive_size, std::uint64_t contents_size)
{
  // 50 bytes for 200 of contents give 25 % and 75 % saved; empty contents skip the division and
  // count as nothing saved.
  const double ratio = contents_size > 0 ? static_cast<double>(archive_size) /
                                             static_cast<double>(contents_size) * 100.0
                                         : 100.0;
  return CompressionRatio{ ratio, 100.0 - ratio };
}

} // namespace brv::cli
