/*
 * Finds the text after the last dot in a path's last component that is neither empty nor ".".
 */
#include <util/path_name.hpp>

namespace brv::util {

std::optional<std::string> final_extension(const std::filesystem::path& path)
{
  std::string name;
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& text = component.native();
    if (!text.empty() && text != ".") {
      name = text;
    }
  }
  if (name.empty() || name == "..") {
    return std::nullopt;
  }
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz", "a." an empty string, and ".profile" nothing.
  if (dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

} // namespace brv::util
