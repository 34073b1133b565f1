#include <extract/containment.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>

namespace brv::extract {

Status check_contained(const std::filesystem::path& destination, std::string_view relative_path)
{
  TRY_ASSIGN(const std::filesystem::path root, platform::canonical(destination));
  std::filesystem::path partial = destination;
  // The canonical form of `partial`, carried along: an existing component
  // that is no link adds just its name to the canonical form of its parent,
  // so only links need a resolution of their own. Resolving every partial
  // path from the start would cost the cube of the depth for each entry,
  // which a few deep paths in a hostile archive turn into hours.
  std::filesystem::path resolved = root;
  std::size_t start = 0;
  while (start < relative_path.size()) {
    std::size_t end = start;
    while (end < relative_path.size() && !platform::is_separator(relative_path[end])) {
      ++end;
    }
    const std::string_view component = relative_path.substr(start, end - start);
    partial /= platform::path_from_utf8(component);
    start = end + 1;
    const Result<platform::FileStatus> status = platform::symlink_status(partial);
    if (!status) {
      // Nothing exists here, so nothing exists further down either.
      break;
    }
    const bool plain_name = !component.empty() && component != "." && component != "..";
    if (plain_name && status->type != platform::FileType::Symlink) {
      resolved /= platform::path_from_utf8(component);
      continue;
    }
    TRY_ASSIGN(resolved, platform::canonical(partial));
    if (!platform::starts_with_components(resolved, root)) {
      return fail(ErrorCategory::InvalidData, "Extraction path escapes destination");
    }
  }
  return {};
}

} // namespace brv::extract
