/*
 * Rewrites a path component by component into names Windows can hold. `windows_name` splits at
 * either separator and copies the separators through; `windows_component` replaces characters,
 * then the ending, then checks for a device name, each step looking at what the one before left.
 * One `changed` flag is shared by all components and only ever set, so a path that needs nothing
 * yields no string.
 */
#include <console/style.hpp>
#include <extract/windows_names.hpp>

#include <array>

namespace brv::extract {

namespace {

bool is_separator(char c)
{
  return c == '/' || c == '\\';
}

bool is_forbidden(char c)
{
  // Bytes of multibyte UTF-8 sequences are 0x80 and above; as a signed char they would be negative
  // and count as control characters.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

char ascii_upper(char c)
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view text, std::string_view upper)
{
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) {
      return false;
    }
  }
  return true;
}

// Whether Windows takes the name `base` (a component up to its first dot,
// trailing spaces removed) for a device.
bool is_device_name(std::string_view base)
{
  constexpr std::array<std::string_view, 6> NAMES = { "CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$" };
  for (const std::string_view name : NAMES) {
    if (equals_ignoring_case(base, name)) {
      return true;
    }
  }
  if (base.size() < 4 || (!equals_ignoring_case(base.substr(0, 3), "COM") &&
                          !equals_ignoring_case(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // The whole rest has to match: "COM1" is a device, "COM10" is not.
  const std::string_view digit = base.substr(3);
  // The superscripts one, two and three in UTF-8.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" ||
         digit == "\u00B2" || digit == "\u00B3";
}

// `component` as a name Windows holds; `changed` when it differs.
std::string windows_component(std::string_view component, bool& changed)
{
  std::string name(component);
  for (char& c : name) {
    if (is_forbidden(c)) {
      c = '_';
      changed = true;
    }
  }
  // Replacing the last character alone is enough: "a.." becomes "a._".
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.back() = '_';
    changed = true;
  }
  // "NUL .tar.gz" gives "NUL", whereas "NUL." is already "NUL_" here and gets no prefix. `base`
  // points into `name`, so it must not be used after the insert below.
  std::string_view base = std::string_view(name).substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  if (is_device_name(base)) {
    name.insert(name.begin(), '_');
    changed = true;
  }
  return name;
}

} // namespace

std::optional<std::string> windows_name(std::string_view relative_path)
{
  std::string result;
  result.reserve(relative_path.size());
  bool changed = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < relative_path.size() && !is_separator(relative_path[end])) {
      ++end;
    }
    result += windows_component(relative_path.substr(start, end - start), changed);
    // A trailing separator yields one last empty component, so "a/" keeps its slash.
    if (end == relative_path.size()) {
      break;
    }
    result += relative_path[end];
    start = end + 1;
  }
  if (!changed) {
    return std::nullopt;
  }
  return result;
}

void warn_renamed(std::string_view name, std::string_view renamed)
{
  std::string shown(renamed);
  for (char& c : shown) {
    if (c == '\\') {
      c = '/';
    }
  }
  console::print_warning("Renamed entry for Windows: " + std::string(name) + " -> " + shown);
}

} // namespace brv::extract
