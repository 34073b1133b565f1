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

Result<OpenedArchive> open_archive(const std::filesystem::path&) { return std::unexpected(not_built()); }

} // namespace brv::format
