// The parts of the text/path crossing that need no system service.
#include <platform/path.hpp>
#include <util/unicode.hpp>

namespace brv::platform {

std::string path_text(const std::filesystem::path& path)
{
  return util::utf8_lossy(utf8_of(path));
}

std::optional<FinalName> final_name(const std::filesystem::path& path)
{
  FinalName found;
  found.text = utf8_of(path);
  const std::string_view text = found.text;
  // A root name ("C:" on Windows) is never part of the last name.
  const std::size_t floor = utf8_of(path.root_name()).size();
  // For "a/b.txt/./" the end moves from 10 to 9, the name "." is passed over, and the next round
  // stops at begin 2, end 7 with the dot at 3.
  std::size_t end = text.size();
  while (true) {
    while (end > floor && is_separator(text[end - 1])) {
      --end;
    }
    std::size_t begin = end;
    while (begin > floor && !is_separator(text[begin - 1])) {
      --begin;
    }
    const std::string_view name = text.substr(begin, end - begin);
    // A "." with nothing before it is not passed over, so "." alone reaches the test below and has
    // no name.
    if (name == "." && begin > floor) {
      end = begin;
      continue;
    }
    if (name.empty() || name == "." || name == "..") {
      return std::nullopt;
    }
    found.begin = begin;
    found.end = end;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      found.dot = begin + dot;
    }
    return found;
  }
}

std::optional<std::string> final_extension(const std::filesystem::path& path)
{
  const std::optional<FinalName> found = final_name(path);
  if (!found || !found->dot) {
    return std::nullopt;
  }
  // A name ending in a dot gives an empty string here, which callers can tell from the nullopt of
  // a name without an extension.
  return found->text.substr(*found->dot + 1, found->end - *found->dot - 1);
}

} // namespace brv::platform
