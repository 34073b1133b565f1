// Paths stored in an archive: how the writer forms them, when two of them are
// the same entry, and which ones are safe to join to a destination folder.
#include <format/archive_path.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <vector>

namespace brv::format {

namespace {

namespace fs = std::filesystem;

// The elements of `path` as std::filesystem iterates them (root name, root
// directory, then names), without the empty element a trailing separator
// leaves.
std::vector<fs::path> elements(const fs::path& path)
{
  std::vector<fs::path> out;
  for (const fs::path& element : path) {
    if (!element.empty()) {
      out.push_back(element);
    }
  }
  return out;
}

bool is_root_element(const fs::path& element)
{
  return element.has_root_name() || element.has_root_directory();
}

// The elements from `first` on joined as std::filesystem joins them, for a
// walked path that keeps a root ("/", a drive) past the base.
std::string joined_with_root(fs::path::iterator first, fs::path::iterator last)
{
  fs::path rest;
  for (; first != last; ++first) {
    if (!first->empty()) {
      rest /= *first;
    }
  }
  return platform::path_text(rest);
}

Status unsafe()
{
  return fail(ErrorCategory::InvalidData, "Unsafe archive path");
}

bool bad_segment(std::string_view segment)
{
  return segment.empty() || segment == "." || segment == ".." || segment.back() == ' ' ||
         segment.back() == '.';
}

} // namespace

fs::path input_base(const fs::path& input)
{
  const std::vector<fs::path> parts = elements(input);
  // A root ("/", or a drive on systems that have them) or an empty path has
  // no parent.
  if (parts.empty() || is_root_element(parts.back())) {
    return input;
  }
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent /= parts[i];
  }
  return parent;
}

std::string to_archive_path(const fs::path& walked, const fs::path& base)
{
  // The walked path's elements past those of `base`, when it begins with
  // all of them; otherwise all of its elements.
  auto start = walked.begin();
  {
    auto element = walked.begin();
    bool below_base = true;
    for (const fs::path& part : base) {
      if (part.empty()) {
        continue;
      }
      while (element != walked.end() && element->empty()) {
        ++element;
      }
      if (element == walked.end() || *element != part) {
        below_base = false;
        break;
      }
      ++element;
    }
    if (below_base) {
      start = element;
    }
  }
  // The names are joined with "/" one by one: the common case, a walk below
  // its input, has no root element left, and no path is built for it.
  std::string text;
  for (auto element = start; element != walked.end(); ++element) {
    if (element->empty()) {
      continue;
    }
    if (is_root_element(*element)) {
      text = joined_with_root(start, walked.end());
      break;
    }
    if (!text.empty()) {
      text += '/';
    }
    text += platform::path_text(*element);
  }
  // Only the platform's own separators become "/". Where "/" is the only one,
  // a backslash is part of a file name and stays, so that the path rules
  // refuse the name instead of storing it under a different tree.
  for (char& c : text) {
    if (platform::is_separator(c)) {
      c = '/';
    }
  }
  return text;
}

Status check_archive_path(std::string_view path)
{
  if (path.empty()) {
    return unsafe();
  }
  for (const char forbidden : { '\\', ':', '\0' }) {
    if (path.find(forbidden) != std::string_view::npos) {
      return unsafe();
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
      path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (bad_segment(segment)) {
      return unsafe();
    }
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  // Read as a path of any platform this program runs on, the path is now
  // made of plain names: the separators there are "/" and the refused
  // backslash, a root or drive needs a leading separator (an empty first
  // name) or a ":", and every name is neither empty, "." nor "..". So the
  // text alone decides, at a cost linear in its length however deep it goes.
  return {};
}

std::string path_identity(std::string_view path)
{
  return util::to_lower(path);
}

} // namespace brv::format
