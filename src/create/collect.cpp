// Input collection: walks every input without following links, refuses what
// an archive cannot hold, measures each item once and fixes the archive
// order (folders first, then by extension, then by path), which becomes the
// order of the table of contents and of the payload.
#include <create/collect.hpp>
#include <format/archive_path.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brv::create {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> X86_EXTENSIONS{ "exe", "dll", "sys", "so", "dylib" };

// The lowercase extension of a walked path, with invalid UTF-8 replaced by
// U+FFFD: the second field of the ordering key, and the extension that the
// x86 decision looks up (a replaced text never names an x86 extension, so an
// extension that is not valid Unicode leaves the decision to the content).
std::string lowercase_extension(const fs::path& path)
{
  const std::optional<std::string> raw = platform::final_extension(path);
  return raw ? util::to_lower(*raw) : std::string();
}

bool is_ascii(std::string_view text)
{
  unsigned char any = 0;
  for (const char c : text) {
    any |= static_cast<unsigned char>(c);
  }
  return any < 0x80;
}

// The same for a name listed in a folder, which is its own last name: the
// text after its last dot, unless that dot begins the name.
std::string name_extension(std::string_view name)
{
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::string();
  }
  const std::string_view extension = name.substr(dot + 1);
  if (!is_ascii(extension)) {
    return util::to_lower(extension);
  }
  std::string lowered(extension);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lowered;
}

bool has_x86_extension(std::uint64_t size, std::string_view extension)
{
  return size <= X86_CANDIDATE_LIMIT &&
         std::ranges::find(X86_EXTENSIONS, extension) != X86_EXTENSIONS.end();
}

std::uint64_t timestamp_of(std::int64_t seconds)
{
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// `path` without trailing separators and "." components: "out.brv/" and
// "out.brv/." name the same item as "out.brv".
fs::path without_trailing_dots(fs::path path)
{
  while (path.has_relative_path() &&
         (path.filename().empty() || path.filename() == fs::path("."))) {
    path = path.parent_path();
  }
  return path;
}

// What is known of the output before the walk: its lexical absolute path,
// and the status and identity of the file when it exists.
struct OutputFile
{
  fs::path absolute;
  std::optional<platform::FileStatus> status;
  std::optional<platform::FileIdentity> identity;
};

// Looks the output up before the walk, so that the walk can leave out the
// output itself.
Result<OutputFile> output_before_walk(const fs::path& output)
{
  TRY_ASSIGN(fs::path absolute, platform::lexical_absolute(output));
  OutputFile found{ without_trailing_dots(std::move(absolute)), std::nullopt, std::nullopt };
  // A missing output is a new file: no walked item can be it.
  const fs::path path = without_trailing_dots(output);
  if (Result<platform::FileStatus> status = platform::status(path)) {
    if (Result<platform::FileIdentity> identity = platform::file_identity(path)) {
      found.status = *status;
      found.identity = *identity;
    }
  }
  return found;
}

class Collector
{
public:
  Collector(OutputFile output, HashPool* hashes)
    : m_output(std::move(output))
    , m_hashes(hashes)
  {
  }

  Status add_input(const fs::path& input)
  {
    if (!platform::status(input)) {
      return fail(ErrorCategory::NotFound, "Input path not found: " + platform::path_text(input));
    }
    const fs::path base = format::input_base(input);
    m_folder_paths.clear();
    return platform::walk_names(
      input, platform::FollowRootLink::no,
      [&](const platform::WalkedName& item) { return visit(item, input, base); },
      platform::WithStatus::yes);
  }

  CollectedInputs finish() &&
  {
    // The extensions' places in their own order stand for them in the
    // ordering key, so that two entries compare by a number before their
    // paths; the walk index makes every key unique, so the order does not
    // depend on the sorting algorithm. The keys are kept together, away from
    // the entries, and each is computed once.
    std::vector<std::uint32_t> rank(m_extension_texts.size());
    {
      std::vector<std::uint32_t> by_text(m_extension_texts.size());
      std::iota(by_text.begin(), by_text.end(), std::uint32_t{ 0 });
      std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
        return m_extension_texts[a] < m_extension_texts[b];
      });
      for (std::uint32_t place = 0; place < by_text.size(); ++place) {
        rank[by_text[place]] = place;
      }
    }
    struct Key
    {
      std::uint64_t group; // folders first, then by extension
      std::string_view path;
      std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      const std::uint64_t files_after_folders = m_entries[i].is_dir ? 0 : 1ull << 32;
      keys.push_back(
        { files_after_folders | rank[m_extensions[i]], m_entries[i].relative_path, i });
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.group != b.group) {
        return a.group < b.group;
      }
      if (a.path != b.path) {
        return a.path < b.path;
      }
      return a.index < b.index;
    });
    CollectedInputs result;
    result.total = m_total;
    result.entries.reserve(m_entries.size());
    for (const Key& key : keys) {
      result.entries.push_back(std::move(m_entries[key.index]));
    }
    return result;
  }

  bool empty() const { return m_entries.empty(); }

private:
  Status visit(const platform::WalkedName& item, const fs::path& input, const fs::path& base)
  {
    if (item.is_symlink) {
      return fail(ErrorCategory::InvalidInput, "Symbolic links are not supported");
    }
    // Below the root an item is known by its name, and by a path only where
    // one is needed: to read the item, or to compare it with the output.
    const bool root = item.depth == 0;
    std::optional<fs::path> path;
    const auto item_path = [&]() -> const fs::path& {
      if (!path) {
        path = root ? input : platform::path_from_utf8(item.path);
      }
      return *path;
    };
    if (root || item.name == m_output_name_text) {
      TRY_ASSIGN(const bool names_output, names_the_output(item_path()));
      if (names_output) {
        return fail(ErrorCategory::InvalidInput, "Output archive cannot be an input");
      }
    }
    std::string relative_path = archive_path(item, input, base);
    if (item.is_dir) {
      // The archive path the items of this folder are joined to.
      m_folder_paths.resize(item.depth + 1);
      m_folder_paths[item.depth] = relative_path;
    }
    if (relative_path.empty()) {
      return {};
    }
    // Links were refused above, so the item's own status is the one a
    // followed status would give.
    platform::FileStatus status;
    if (item.status) {
      status = *item.status;
    } else {
      TRY_ASSIGN(status, platform::status(item_path()));
    }
    const bool is_dir = status.type == platform::FileType::Directory;
    // FIFOs, sockets and devices have no fixed content to archive: reading
    // them would block or never end.
    if (!is_dir && status.type != platform::FileType::Regular) {
      return fail(ErrorCategory::InvalidInput, "Special files are not supported");
    }
    if (could_be_the_output(status)) {
      TRY_ASSIGN(const bool is_output, is_the_output(item_path()));
      if (is_output) {
        return fail(ErrorCategory::InvalidInput, "Output archive cannot be an input");
      }
    }

    InputEntry entry;
    entry.relative_path = std::move(relative_path);
    entry.is_dir = is_dir;
    entry.uncompressed_size = is_dir ? 0 : status.size;
    entry.modified_timestamp = timestamp_of(status.modified_seconds);
    if (!is_dir) {
      // Windows lists no identities: the file's own is asked then.
      if (status.identity) {
        entry.identity = *status.identity;
      } else {
        TRY_ASSIGN(entry.identity, platform::file_identity(item_path()));
      }
    }
    std::string extension = root ? lowercase_extension(item_path()) : name_extension(item.name);
    // Files without an x86 extension are flagged by their first bytes, which
    // the hashing pass reads anyway.
    entry.filter_x86 = !is_dir && has_x86_extension(entry.uncompressed_size, extension);
    entry.x86_if_mz =
      !is_dir && !entry.filter_x86 && entry.uncompressed_size <= X86_CANDIDATE_LIMIT;
    entry.source = root ? platform::utf8_of(input) : std::string(item.path);
    if (!is_dir && m_hashes) {
      entry.hash_ticket = m_hashes->add(entry.source, entry.identity);
    }
    m_total += entry.uncompressed_size;
    m_extensions.push_back(extension_id(std::move(extension)));
    m_entries.push_back(std::move(entry));
    return {};
  }

  // The archive path of a walked item: to_archive_path for the root, and
  // below it its folder's archive path, "/" and the item's name (as text,
  // invalid UTF-8 replaced), which is what to_archive_path gives for the
  // item's path, without taking a path apart for every item.
  std::string archive_path(const platform::WalkedName& item,
                           const fs::path& input,
                           const fs::path& base) const
  {
    if (item.depth == 0) {
      return format::to_archive_path(input, base);
    }
    const std::string& folder = m_folder_paths[item.depth - 1];
    std::string text;
    text.reserve(folder.size() + 1 + item.name.size());
    text = folder;
    if (!text.empty() && text.back() != '/') {
      text += '/';
    }
    if (is_ascii(item.name) || !util::check_utf8(item.name)) {
      text += item.name;
    } else {
      text += util::utf8_lossy(item.name);
    }
    return text;
  }

  // Whether a walked path names the output's path: only one ending in the
  // output's name, or in a name that the lexical form drops or resolves,
  // can.
  Result<bool> names_the_output(const fs::path& path) const
  {
    const fs::path name = path.filename();
    if (!name.empty() && name != m_output_name && name != fs::path(".") && name != fs::path("..")) {
      return false;
    }
    TRY_ASSIGN(fs::path absolute, platform::lexical_absolute(path));
    return without_trailing_dots(std::move(absolute)) == m_output.absolute;
  }

  // Whether a walked item may be the output under another name: only an
  // item of the output's kind and size can be, so the identity is asked for
  // only then, one more status query per candidate.
  bool could_be_the_output(const platform::FileStatus& status) const
  {
    return m_output.identity && m_output.status->type == status.type &&
           m_output.status->size == status.size;
  }

  Result<bool> is_the_output(const fs::path& path) const
  {
    TRY_ASSIGN(const platform::FileIdentity identity, platform::file_identity(path));
    return identity == *m_output.identity;
  }

  OutputFile m_output;
  HashPool* m_hashes;
  fs::path m_output_name = m_output.absolute.filename();
  std::string m_output_name_text = platform::utf8_of(m_output_name);
  // The archive paths of the folders above the item being visited, by depth.
  std::vector<std::string> m_folder_paths;
  // A number for each distinct extension, in the order they were met.
  std::uint32_t extension_id(std::string extension)
  {
    const auto [found, added] = m_extension_ids.try_emplace(
      std::move(extension), static_cast<std::uint32_t>(m_extension_texts.size()));
    if (added) {
      m_extension_texts.push_back(found->first);
    }
    return found->second;
  }

  std::vector<InputEntry> m_entries; // in walk order until finish()
  // The extension of each entry, the ordering key's second part, by number.
  std::vector<std::uint32_t> m_extensions;
  std::unordered_map<std::string, std::uint32_t> m_extension_ids;
  std::vector<std::string_view> m_extension_texts; // by number, into m_extension_ids
  std::uint64_t m_total = 0;
};

// Every path must be safe, and no two may name the same entry.
Status check_paths(const std::vector<InputEntry>& entries)
{
  // Most paths are their own identity (ASCII without capitals): those are
  // looked up where they are, and only the others get a lowered copy.
  std::deque<std::string> lowered;
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const InputEntry& entry : entries) {
    TRY(format::check_archive_path(entry.relative_path));
    std::string_view identity = entry.relative_path;
    bool own_identity = true;
    for (const char c : identity) {
      own_identity &= static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    }
    if (!own_identity) {
      identity = lowered.emplace_back(format::path_identity(entry.relative_path));
    }
    if (!seen.insert(identity).second) {
      return fail(ErrorCategory::InvalidInput, "Duplicate archive path");
    }
  }
  return {};
}

Result<CollectedInputs> collect_with(OutputFile output,
                                     const std::vector<fs::path>& inputs,
                                     HashPool* hashes)
{
  Collector collector(std::move(output), hashes);
  for (const fs::path& input : inputs) {
    TRY(collector.add_input(input));
  }
  if (collector.empty()) {
    return fail(ErrorCategory::InvalidInput, "No files to compress");
  }
  CollectedInputs collected = std::move(collector).finish();
  TRY(check_paths(collected.entries));
  return collected;
}

} // namespace

Result<CollectedInputs> collect_inputs(const fs::path& output,
                                       const std::vector<fs::path>& inputs,
                                       HashPool* hashes)
{
  TRY_ASSIGN(OutputFile found, output_before_walk(output));
  return collect_with(std::move(found), inputs, hashes);
}

Result<CollectedInputs> collect_inputs_for_stream(const std::optional<platform::FileStatus>& output,
                                                  const std::vector<fs::path>& inputs,
                                                  HashPool* hashes)
{
  // An empty path is the lexical form of no walked path.
  OutputFile found{ {}, std::nullopt, std::nullopt };
  if (output && output->identity) {
    found.status = *output;
    found.identity = *output->identity;
  }
  return collect_with(std::move(found), inputs, hashes);
}

} // namespace brv::create
