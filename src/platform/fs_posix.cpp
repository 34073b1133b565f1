/*
 * Asks POSIX for statuses, links and listings, creates and removes entries, and turns each failure
 * into the program's error type. The status calls, remove_entry and list_names go through
 * posix::at_path, which gives their callbacks a folder descriptor and the text still to be looked
 * up from it. list_directory is a thin layer over list_names, which can also open a folder
 * relative to its parent's listing. A folder left open belongs to the NameListing that holds its
 * handle, where 0 means none. The functions at the end hand the whole path to std::filesystem.
 */
#include <platform/fs.hpp>
#include <platform/long_path_posix.hpp>
#include <platform/name_listing.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <platform/status_posix.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace brv::platform {

namespace {

// With `flags` 0 a final link is followed; AT_SYMLINK_NOFOLLOW gives the link's own status. On a
// nonzero result the callers take the reason from errno.
int stat_at(const std::filesystem::path& path, struct stat& st, int flags)
{
  return posix::at_path(
    path, [&](int folder, const char* rest) { return ::fstatat(folder, rest, &st, flags); });
}

std::error_code last_error()
{
  return std::error_code(errno, std::system_category());
}

// Lets a unique_ptr own the stream, so that each early return in list_names closes it, and its
// descriptor with it.
struct DirCloser
{
  void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

Result<FileStatus> status(const std::filesystem::path& path)
{
  struct stat st
  {};
  if (stat_at(path, st, 0) != 0) {
    return std::unexpected(os_error(errno));
  }
  return posix::from_stat(st);
}

Result<FileStatus> symlink_status(const std::filesystem::path& path)
{
  struct stat st
  {};
  if (stat_at(path, st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(os_error(errno));
  }
  return posix::from_stat(st);
}

Result<std::filesystem::path> read_link(const std::filesystem::path& path)
{
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) {
      return std::unexpected(os_error(errno));
    }
    // readlink adds no NUL and does not say when it cuts a target short, so only a result strictly
    // smaller than the buffer is known to be whole. A target of exactly 256 bytes fills the first
    // buffer, which doubles to 512; the second call returns 256 and is accepted.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(target);
    }
    // Perhaps cut short: ask again with more room.
    target.resize(target.size() * 2);
  }
}

Result<FileIdentity> file_identity(const std::filesystem::path& path)
{
  struct stat st
  {};
  if (stat_at(path, st, 0) != 0) {
    return std::unexpected(os_error(errno));
  }
  // An inode number is unique only within its device, so both go into the identity.
  return FileIdentity{ static_cast<std::uint64_t>(st.st_dev), 0,
                       static_cast<std::uint64_t>(st.st_ino) };
}

Status remove_entry(const std::filesystem::path& path, EntryKind kind)
{
  // AT_REMOVEDIR makes unlinkat act as rmdir, which refuses a folder that is not empty; without
  // it, it acts as unlink and removes a link itself.
  const int flags = kind == EntryKind::folder ? AT_REMOVEDIR : 0;
  if (posix::at_path(
        path, [&](int folder, const char* rest) { return ::unlinkat(folder, rest, flags); }) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

namespace detail {

// The source's handle becomes 0, otherwise both destructors would close the same stream.
NameListing::NameListing(NameListing&& other) noexcept
  : names(std::move(other.names))
  , items(std::move(other.items))
  , handle(std::exchange(other.handle, 0))
{
}

NameListing& NameListing::operator=(NameListing&& other) noexcept
{
  // A self-move would otherwise close the stream it is meant to keep. The handle held so far is
  // closed before it is overwritten, or it would leak.
  if (this != &other) {
    if (handle != 0) {
      ::closedir(reinterpret_cast<DIR*>(handle));
    }
    names = std::move(other.names);
    items = std::move(other.items);
    handle = std::exchange(other.handle, 0);
  }
  return *this;
}

NameListing::~NameListing()
{
  if (handle != 0) {
    ::closedir(reinterpret_cast<DIR*>(handle));
  }
}

// `path` must name the same folder as item `index` of `parent`: it serves to open the folder when
// the parent holds no open handle, and to name it in errors. `index` is read only when the parent
// is open.
Result<NameListing> list_names(const NameListing* parent,
                               std::size_t index,
                               std::string_view path,
                               WithStatus with_status,
                               bool keep_open)
{
  const auto open_folder = [](int folder, const char* rest) {
    int opened = -1;
    do {
      opened = ::openat(folder, rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    return opened;
  };
  int fd = -1;
  if (parent != nullptr && parent->handle != 0) {
    // The name is stored with a NUL after it.
    const int parent_fd = ::dirfd(reinterpret_cast<DIR*>(parent->handle));
    fd = open_folder(parent_fd, parent->names.data() + parent->items[index].begin);
  } else {
    fd = posix::at_path(path_from_utf8(path), open_folder);
  }
  if (fd < 0) {
    return std::unexpected(os_error_on(path_from_utf8(path), last_error()));
  }
  std::unique_ptr<DIR, DirCloser> folder(::fdopendir(fd));
  if (!folder) {
    // fdopendir takes over the descriptor only when it succeeds, so here it is still ours to
    // close. The error is saved first because close may change errno.
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(os_error_on(path_from_utf8(path), error));
  }
  NameListing listing;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* found = ::readdir(folder.get());
    if (found == nullptr) {
      if (errno != 0) {
        return std::unexpected(os_error_on(path_from_utf8(path), last_error()));
      }
      break;
    }
    const char* name = found->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
      continue;
    }
    NameListing::Item item;
    // An offset stays valid when `names` grows and moves, as a pointer would not. For "a" and then
    // "bc", the items begin at 0 and 2, since each name is followed by its NUL.
    item.begin = listing.names.size();
    item.size = std::strlen(name);
    unsigned char type = found->d_type;
    // Some file systems leave the kind out of the listing. A status asked
    // for relative to the open folder looks up one name, not the whole path;
    // when that fails (the item went away since), the caller asks the item
    // itself and meets the failure in its own words.
    if (type == DT_UNKNOWN || with_status == WithStatus::yes) {
      struct stat st
      {};
      if (::fstatat(::dirfd(folder.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Whatever is neither folder nor link may pass as DT_REG, because only the two flags below
        // are drawn from `type`. If the status fails but the listing gave the kind, the item is
        // kept with an empty status.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        if (with_status == WithStatus::yes) {
          item.status = posix::from_stat(st);
        }
      } else if (type == DT_UNKNOWN) {
        return std::unexpected(
          os_error_on(path_from_utf8(path) / std::filesystem::path(name), last_error()));
      }
    }
    item.is_dir = type == DT_DIR;
    item.is_symlink = type == DT_LNK;
    listing.names.append(name, item.size + 1); // with its NUL
    listing.items.push_back(std::move(item));
  }
  if (keep_open) {
    // Ownership passes to the listing, which keeps the stream open until it is destroyed or
    // assigned over. Without release, the folder is closed on return.
    listing.handle = reinterpret_cast<std::intptr_t>(folder.release());
  }
  return listing;
}

} // namespace detail

Result<std::vector<DirectoryItem>> list_directory(const std::filesystem::path& dir,
                                                  WithStatus with_status)
{
  TRY_ASSIGN(const detail::NameListing listing,
             detail::list_names(nullptr, 0, utf8_of(dir), with_status, false));
  std::vector<DirectoryItem> items;
  items.reserve(listing.items.size());
  for (const detail::NameListing::Item& item : listing.items) {
    items.push_back(DirectoryItem{ path_from_utf8(listing.name(item)), item.is_dir, item.is_symlink,
                                   item.status });
  }
  return items;
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                      const std::string& prefix)
{
  // mkdtemp replaces the six X's in place, so the pattern must be writable and afterwards holds
  // the path of the new folder. `parent` must already exist.
  std::string pattern = (parent / (prefix + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(os_error(errno));
  }
  return std::filesystem::path(pattern);
}

TypedPath typed_path(const std::filesystem::path& path)
{
  // No names are reserved for devices here: a device is a file below /dev.
  return { path, false };
}

bool exists(const std::filesystem::path& path)
{
  std::error_code ec;
  // The form taking `ec` reports a failure without throwing. A status refused for lack of
  // permission on a parent folder has type none, which counts as not existing.
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

bool exists_no_follow(const std::filesystem::path& path)
{
  std::error_code ec;
  // A dangling link exists here, while for exists it does not.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Result<std::filesystem::path> canonical(const std::filesystem::path& path)
{
  std::error_code ec;
  std::filesystem::path result = std::filesystem::canonical(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return result;
}

Status create_directories(const std::filesystem::path& path)
{
  std::error_code ec;
  // The returned bool is ignored, since false also means that the folder was already there; only
  // `ec` marks a failure.
  std::filesystem::create_directories(path, ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return {};
}

Result<std::filesystem::path> temp_directory()
{
  std::error_code ec;
  std::filesystem::path result = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return std::unexpected(os_error(ec));
  }
  return result;
}

} // namespace brv::platform
