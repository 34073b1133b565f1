// The parts of the text/path crossing that need no system service.
#include <platform/path.hpp>
#include <util/unicode.hpp>

namespace brv::platform {

std::string path_text(const std::filesystem::path& path)
{
  return util::utf8_lossy(utf8_of(path));
}

std::optional<std::string> final_extension(const std::filesystem::path& path)
{
  std::string name;
  for (const std::filesystem::path& component : path.relative_path()) {
    std::string text = utf8_of(component);
    if (!text.empty() && text != ".") {
      name = std::move(text);
    }
  }
  if (name.empty() || name == "..") {
    return std::nullopt;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

} // namespace brv::platform
