// Placeholders: replaced file by file as the format code lands.
#include <format/archive_path.hpp>
#include <format/container.hpp>
#include <format/open_archive.hpp>
#include <format/toc.hpp>

namespace brv::format {

namespace {
Error not_built()
{
  return Error{ErrorCategory::Other, "not implemented yet"};
}
} // namespace

Result<std::vector<std::byte>> compress_metadata(std::span<const std::byte>) { return std::unexpected(not_built()); }
Result<std::vector<std::byte>> decompress_metadata(std::span<const std::byte>) { return std::unexpected(not_built()); }
Result<OpenedArchive> open_archive(const std::filesystem::path&) { return std::unexpected(not_built()); }

} // namespace brv::format
