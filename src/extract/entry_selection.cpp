/*
 * Matches the names of a command against entry paths through a hash table of keys. Names and paths
 * pass through the same normalising and key making, so they meet as equal strings. Each entry
 * looks up its own path and its parent folders, which marks both the entry and the names that
 * reached it; unmarked names then become the error.
 */
#include <extract/entry_selection.hpp>
#include <format/archive_path.hpp>

#include <unordered_map>

namespace brv::extract {

namespace {

// The components of `name` joined by "/".
std::string normalized(std::string_view name)
{
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = name.size();
    }
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!out.empty()) {
        out += '/';
      }
      out += component;
    }
    start = end + 1;
  }
  return out;
}

std::string key_of(std::string_view path, NameMatch match)
{
  return match == NameMatch::Identity ? format::path_identity(path) : std::string(path);
}

} // namespace

Result<std::vector<bool>> select_entries(std::span<const std::string> names,
                                         std::span<const std::string_view> paths,
                                         NameMatch match)
{
  if (names.empty()) {
    return std::vector<bool>(paths.size(), true);
  }
  // Several names may come to one key ("docs" and "docs/").
  std::unordered_multimap<std::string, std::size_t> keys;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = normalized(names[i]);
    // A name such as "." or "/" has no components left. It gets no key, so it stays unused and is
    // reported as missing.
    if (!name.empty()) {
      keys.emplace(key_of(name, match), i);
    }
  }
  std::vector<bool> used(names.size(), false);
  std::vector<bool> selected(paths.size(), false);
  for (std::size_t entry = 0; entry < paths.size(); ++entry) {
    const std::string path = normalized(paths[entry]);
    // The path itself and each folder above it, each lowercased alone as a
    // name given for it is.
    for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
      // For "docs/a/b.txt" the prefixes are "docs", "docs/a" and the whole path, so the name
      // "docs" selects it but "doc" does not.
      const std::string_view prefix =
        std::string_view(path).substr(0, end == std::string::npos ? path.size() : end);
      const auto [first, last] = keys.equal_range(key_of(prefix, match));
      // Every name under the key is marked, or "docs/" given beside "docs" would be reported as
      // missing.
      for (auto it = first; it != last; ++it) {
        used[it->second] = true;
        selected[entry] = true;
      }
      if (end == std::string::npos) {
        break;
      }
    }
  }
  std::string missing;
  std::size_t count = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!used[i]) {
      missing += count++ == 0 ? "" : ", ";
      // Reported as typed, not as normalised.
      missing += names[i];
    }
  }
  if (count == 1) {
    return fail(ErrorCategory::NotFound, "Entry not found in archive: " + missing);
  }
  if (count > 1) {
    return fail(ErrorCategory::NotFound, "Entries not found in archive: " + missing);
  }
  return selected;
}

} // namespace brv::extract
