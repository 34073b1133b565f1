// File-system services that std::filesystem already makes portable.
#include <platform/fs.hpp>
#include <platform/os_error.hpp>

namespace brv::platform {

namespace fs = std::filesystem;

bool exists(const fs::path& path)
{
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool exists_no_follow(const fs::path& path)
{
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Result<fs::path> canonical(const fs::path& path)
{
  std::error_code ec;
  fs::path result = fs::canonical(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return result;
}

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

Status create_directories(const fs::path& path)
{
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return {};
}

Status remove_all(const fs::path& path)
{
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return {};
}

Status remove_file(const fs::path& path)
{
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return {};
}

Result<fs::path> temp_directory()
{
  std::error_code ec;
  fs::path result = fs::temp_directory_path(ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return result;
}

namespace {

Status walk_children(const fs::path& dir, const std::function<Status(const WalkEntry&)>& visit)
{
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return std::unexpected(os_error_on(dir, ec));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // The type the listing reported spares a status call per entry; only
    // where the file system does not report it is the entry examined.
    const bool is_symlink = it->is_symlink(ec);
    const bool is_dir = !ec && !is_symlink && it->is_directory(ec);
    if (ec) {
      return std::unexpected(os_error_on(path, ec));
    }
    WalkEntry entry{ path, is_dir, is_symlink };
    TRY(visit(entry));
    if (entry.is_dir) {
      TRY(walk_children(path, visit));
    }
  }
  if (ec) {
    return std::unexpected(os_error_on(dir, ec));
  }
  return {};
}

} // namespace

Status walk(const fs::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit)
{
  std::error_code ec;
  fs::file_status st = fs::symlink_status(root, ec);
  if (!ec && fs::is_symlink(st) && follow_root == FollowRootLink::yes) {
    st = fs::status(root, ec);
  }
  if (ec) {
    return std::unexpected(os_error_on(root, ec));
  }
  const WalkEntry entry{ root, fs::is_directory(st), fs::is_symlink(st) };
  TRY(visit(entry));
  if (entry.is_dir) {
    TRY(walk_children(root, visit));
  }
  return {};
}

} // namespace brv::platform
