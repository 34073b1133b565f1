#include <extract/containment.hpp>
#include <platform/fs.hpp>

namespace brv::extract {

Status check_contained(const std::filesystem::path& destination, std::string_view relative_path)
{
  TRY_ASSIGN(const std::filesystem::path root, platform::canonical(destination));
  std::filesystem::path partial = destination;
  std::size_t start = 0;
  while (start < relative_path.size()) {
    std::size_t end = relative_path.find('/', start);
    if (end == std::string_view::npos) {
      end = relative_path.size();
    }
    partial /= std::filesystem::path(relative_path.substr(start, end - start));
    start = end + 1;
    if (!platform::exists_no_follow(partial)) {
      continue;
    }
    TRY_ASSIGN(const std::filesystem::path resolved, platform::canonical(partial));
    if (!platform::starts_with_components(resolved, root)) {
      return fail(ErrorCategory::InvalidData, "Extraction path escapes destination");
    }
  }
  return {};
}

} // namespace brv::extract
