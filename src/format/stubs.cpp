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
std::filesystem::path input_base(const std::filesystem::path& input) { return input.parent_path(); }
std::string to_archive_path(const std::filesystem::path&, const std::filesystem::path&) { return {}; }
Status check_archive_path(std::string_view) { return std::unexpected(not_built()); }
std::string path_identity(std::string_view path) { return std::string(path); }
Result<OpenedArchive> open_archive(const std::filesystem::path&) { return std::unexpected(not_built()); }

} // namespace brv::format
