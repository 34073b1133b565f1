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
#include <numeric>
#include <optional>
#include <string_view>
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

Result<OutputFile> find_output(const fs::path& output)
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
    return platform::walk(
      input, platform::FollowRootLink::no,
      [&](const platform::WalkEntry& item) { return visit(item, base); },
      platform::WithStatus::yes);
  }

  CollectedInputs finish() &&
  {
    // Each key is computed once; the walk index makes every key unique, so
    // the order does not depend on the sorting algorithm.
    std::vector<std::size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), std::size_t{ 0 });
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const InputEntry& ea = m_entries[a];
      const InputEntry& eb = m_entries[b];
      if (ea.is_dir != eb.is_dir) {
        return ea.is_dir;
      }
      if (m_extensions[a] != m_extensions[b]) {
        return m_extensions[a] < m_extensions[b];
      }
      if (ea.relative_path != eb.relative_path) {
        return ea.relative_path < eb.relative_path;
      }
      return a < b;
    });
    CollectedInputs result;
    result.total = m_total;
    result.entries.reserve(m_entries.size());
    for (std::size_t index : order) {
      result.entries.push_back(std::move(m_entries[index]));
    }
    return result;
  }

  bool empty() const { return m_entries.empty(); }

private:
  Status visit(const platform::WalkEntry& item, const fs::path& base)
  {
    if (item.is_symlink) {
      return fail(ErrorCategory::InvalidInput, "Symbolic links are not supported");
    }
    TRY_ASSIGN(const bool names_output, names_the_output(item.path));
    if (names_output) {
      return fail(ErrorCategory::InvalidInput, "Output archive cannot be an input");
    }
    std::string relative_path = format::to_archive_path(item.path, base);
    if (relative_path.empty()) {
      return {};
    }
    // Links were refused above, so the item's own status is the one a
    // followed status would give.
    platform::FileStatus status;
    if (item.status) {
      status = *item.status;
    } else {
      TRY_ASSIGN(status, platform::status(item.path));
    }
    const bool is_dir = status.type == platform::FileType::Directory;
    // FIFOs, sockets and devices have no fixed content to archive: reading
    // them would block or never end.
    if (!is_dir && status.type != platform::FileType::Regular) {
      return fail(ErrorCategory::InvalidInput, "Special files are not supported");
    }
    TRY_ASSIGN(const bool is_output, is_the_output(item.path, status));
    if (is_output) {
      return fail(ErrorCategory::InvalidInput, "Output archive cannot be an input");
    }

    InputEntry entry;
    entry.source_path = item.path;
    entry.relative_path = std::move(relative_path);
    entry.is_dir = is_dir;
    entry.uncompressed_size = is_dir ? 0 : status.size;
    entry.modified_timestamp = timestamp_of(status.modified_seconds);
    if (!is_dir) {
      // Windows lists no identities: the file's own is asked then.
      if (status.identity) {
        entry.identity = *status.identity;
      } else {
        TRY_ASSIGN(entry.identity, platform::file_identity(item.path));
      }
    }
    std::string extension = lowercase_extension(item.path);
    // Files without an x86 extension are flagged by their first bytes, which
    // the hashing pass reads anyway.
    entry.filter_x86 = !is_dir && has_x86_extension(entry.uncompressed_size, extension);
    entry.x86_if_mz =
      !is_dir && !entry.filter_x86 && entry.uncompressed_size <= X86_CANDIDATE_LIMIT;
    if (!is_dir && m_hashes) {
      entry.hash_ticket = m_hashes->add(entry.source_path, entry.identity);
    }
    m_total += entry.uncompressed_size;
    m_extensions.push_back(std::move(extension));
    m_entries.push_back(std::move(entry));
    return {};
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

  // Whether a walked item is the output under another name. Only an item of
  // the output's kind and size can be, so the identity is asked for only
  // then: one more status query per candidate.
  Result<bool> is_the_output(const fs::path& path, const platform::FileStatus& status) const
  {
    if (!m_output.identity || m_output.status->type != status.type ||
        m_output.status->size != status.size) {
      return false;
    }
    TRY_ASSIGN(const platform::FileIdentity identity, platform::file_identity(path));
    return identity == *m_output.identity;
  }

  OutputFile m_output;
  HashPool* m_hashes;
  fs::path m_output_name = m_output.absolute.filename();
  std::vector<InputEntry> m_entries;     // in walk order until finish()
  std::vector<std::string> m_extensions; // ordering key part, per entry
  std::uint64_t m_total = 0;
};

// Every path must be safe, and no two may name the same entry.
Status check_paths(const std::vector<InputEntry>& entries)
{
  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  for (const InputEntry& entry : entries) {
    TRY(format::check_archive_path(entry.relative_path));
    if (!seen.insert(format::path_identity(entry.relative_path)).second) {
      return fail(ErrorCategory::InvalidInput, "Duplicate archive path");
    }
  }
  return {};
}

} // namespace

Result<CollectedInputs> collect_inputs(const fs::path& output,
                                       const std::vector<fs::path>& inputs,
                                       HashPool* hashes)
{
  TRY_ASSIGN(OutputFile found, find_output(output));
  Collector collector(std::move(found), hashes);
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

} // namespace brv::create
