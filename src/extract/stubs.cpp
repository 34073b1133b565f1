// Placeholders: replaced file by file as extraction lands.
#include <extract/dispatch.hpp>
#include <extract/native.hpp>
#include <extract/rar.hpp>
#include <extract/zip.hpp>

namespace brv::extract {

namespace {
Error not_built()
{
  return Error{ErrorCategory::Other, "not implemented yet"};
}
} // namespace

Status extract_native(const std::filesystem::path&, const std::filesystem::path&, console::ProgressOptions)
{
  return std::unexpected(not_built());
}

} // namespace brv::extract
