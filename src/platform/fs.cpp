// The file-system services built on the per-system ones (status,
// list_directory, remove_entry) and on path arithmetic alone.
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>

namespace brv::platform {

namespace fs = std::filesystem;

Result<fs::path> lexical_absolute(const fs::path& path)
{
  if (path.empty()) {
    return fail(ErrorCategory::InvalidInput, "cannot make an empty path absolute");
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return absolute.lexically_normal();
}

bool starts_with_components(const fs::path& path, const fs::path& prefix)
{
  auto it = path.begin();
  for (const fs::path& component : prefix) {
    if (component.empty()) {
      continue; // the empty element after a trailing separator
    }
    while (it != path.end() && it->empty()) {
      ++it;
    }
    if (it == path.end() || *it != component) {
      return false;
    }
    ++it;
  }
  return true;
}

namespace {

// One folder of the walk: its path, its listing and the next item to visit.
struct WalkLevel
{
  fs::path dir;
  std::vector<DirectoryItem> items;
  std::size_t next = 0;
};

} // namespace

Status remove_all(const fs::path& path)
{
  Result<FileStatus> root = platform::symlink_status(path);
  if (!root) {
    return root.error().category == ErrorCategory::NotFound ? Status{}
                                                            : Status(std::unexpected(root.error()));
  }
  if (root->type != FileType::Directory) {
    return remove_entry(path, EntryKind::file);
  }
  std::vector<WalkLevel> levels;
  TRY_ASSIGN(std::vector<DirectoryItem> root_items, list_directory(path));
  levels.push_back({ path, std::move(root_items) });
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    if (level.next == level.items.size()) {
      TRY(remove_entry(level.dir, EntryKind::folder));
      levels.pop_back();
      continue;
    }
    const DirectoryItem& item = level.items[level.next++];
    fs::path child = level.dir / item.name;
    if (item.is_dir) {
      TRY_ASSIGN(std::vector<DirectoryItem> items, list_directory(child));
      levels.push_back({ std::move(child), std::move(items) });
    } else {
      TRY(remove_entry(child, EntryKind::file));
    }
  }
  return {};
}

Status walk(const fs::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit,
            WithStatus with_status)
{
  Result<FileStatus> st = platform::symlink_status(root);
  if (st && st->type == FileType::Symlink && follow_root == FollowRootLink::yes) {
    st = platform::status(root);
  }
  if (!st) {
    return fail(ErrorCategory::Other,
                "IO error for operation on " + path_text(root) + ": " + st.error().message);
  }
  WalkEntry root_entry{ root, st->type == FileType::Directory, st->type == FileType::Symlink,
                        std::nullopt };
  if (with_status == WithStatus::yes) {
    root_entry.status = *st;
  }
  TRY(visit(root_entry));
  if (!root_entry.is_dir) {
    return {};
  }
  std::vector<WalkLevel> levels;
  TRY_ASSIGN(std::vector<DirectoryItem> root_items, list_directory(root, with_status));
  levels.push_back({ root, std::move(root_items) });
  while (!levels.empty()) {
    WalkLevel& level = levels.back();
    if (level.next == level.items.size()) {
      levels.pop_back();
      continue;
    }
    DirectoryItem& item = level.items[level.next++];
    WalkEntry entry{ level.dir / item.name, item.is_dir, item.is_symlink, std::move(item.status) };
    TRY(visit(entry));
    if (entry.is_dir) {
      TRY_ASSIGN(std::vector<DirectoryItem> items, list_directory(entry.path, with_status));
      levels.push_back({ std::move(entry.path), std::move(items) });
    }
  }
  return {};
}

} // namespace brv::platform
