/*
 * Turns an entry name into a relative path by keeping a stack of components, from which each ".."
 * takes one off. Names with a root, a drive or a NUL are refused before the split.
 */
#include <extract/enclosed_name.hpp>
#include <platform/path.hpp>

#include <vector>

namespace brv::extract {

namespace {

bool is_separator(char c)
{
  return c == '/' || c == '\\';
}

bool is_ascii_letter(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::optional<std::filesystem::path> enclosed_name(std::string_view name)
{
  if (name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!name.empty() && is_separator(name.front())) {
    return std::nullopt;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    return std::nullopt;
  }
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // "<=" gives an empty name one pass too; it ends, like "a/..", as an empty path, not a refusal.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) {
      ++end;
    }
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      // Checked at each step: "a/../../b" fails at its second "..".
      if (components.empty()) {
        return std::nullopt;
      }
      components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    start = end + 1;
  }
  std::filesystem::path result;
  for (const std::string_view component : components) {
    result /= platform::path_from_utf8(component);
  }
  return result;
}

} // namespace brv::extract
