// The file-system services built on the per-system ones (status,
// list_directory, remove_entry) and on path arithmetic alone.
#include <platform/fs.hpp>
#include <platform/name_listing.hpp>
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

namespace {

// Levels below the root whose folders walk_names keeps open while it is
// below them; beyond these, a folder is listed by its path and closed again.
constexpr std::size_t OPEN_LEVELS = 32;

// One folder of walk_names: its listing, the next item to visit, and where
// its items' names begin in the walk's path text.
struct NameLevel
{
  detail::NameListing listing;
  std::size_t next = 0;
  std::size_t names_at = 0;
};

} // namespace

Status walk_names(const fs::path& root,
                  FollowRootLink follow_root,
                  const std::function<Status(const WalkedName&)>& visit,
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
  // One text holds the path of the item being visited; each level appends
  // its names where its folder's path ends.
  std::string path = utf8_of(root);
  WalkedName root_item{
    path, path, 0, st->type == FileType::Directory, st->type == FileType::Symlink, std::nullopt
  };
  if (with_status == WithStatus::yes) {
    root_item.status = *st;
  }
  TRY(visit(root_item));
  if (!root_item.is_dir) {
    return {};
  }
  std::vector<NameLevel> levels;
  TRY_ASSIGN(detail::NameListing root_listing,
             detail::list_names(nullptr, 0, path, with_status, true));
  // The root's items are joined to it as the path joins them: after a
  // separator only where the root does not end in one already.
  path = utf8_of(root / path_from_utf8("x"));
  path.pop_back();
  levels.push_back({ std::move(root_listing), 0, path.size() });
  const char separator = static_cast<char>(fs::path::preferred_separator);
  while (!levels.empty()) {
    NameLevel& level = levels.back();
    if (level.next == level.listing.items.size()) {
      levels.pop_back();
      continue;
    }
    const std::size_t index = level.next++;
    const detail::NameListing::Item& item = level.listing.items[index];
    path.resize(level.names_at);
    path += level.listing.name(item);
    const WalkedName entry{ path,
                            std::string_view(path).substr(level.names_at),
                            levels.size(),
                            item.is_dir,
                            item.is_symlink,
                            item.status };
    TRY(visit(entry));
    if (entry.is_dir) {
      TRY_ASSIGN(
        detail::NameListing listing,
        detail::list_names(&level.listing, index, path, with_status, levels.size() < OPEN_LEVELS));
      path += separator;
      levels.push_back({ std::move(listing), 0, path.size() });
    }
  }
  return {};
}

Status walk(const fs::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit,
            WithStatus with_status)
{
  return walk_names(
    root, follow_root,
    [&](const WalkedName& item) {
      return visit(WalkEntry{ item.depth == 0 ? root : path_from_utf8(item.path), item.is_dir,
                              item.is_symlink, item.status });
    },
    with_status);
}

} // namespace brv::platform
