#include <platform/folder.hpp>
#include <platform/interrupt_posix.hpp>
#include <platform/os_error.hpp>
#include <platform/status_posix.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace brv::platform {

namespace {

int fd_of(std::intptr_t handle)
{
  return static_cast<int>(handle);
}

int open_retrying(int dir, const char* path, int flags, mode_t mode = 0)
{
  int fd = -1;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// The longest relative path handed to one call; well below PATH_MAX.
constexpr std::size_t PIECE_LIMIT = 1024;

// A descriptor owned for the length of one call.
class OwnedFd
{
public:
  explicit OwnedFd(int fd)
    : m_fd(fd)
  {
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd()
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  void reset(int fd)
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = fd;
  }

private:
  int m_fd;
};

// Opens the folder `relative` below `dir` a component at a time, each
// refused when it is a link. Returns a new descriptor or -1 with errno set.
int open_components_at(int dir, std::string_view relative)
{
  OwnedFd current(-1);
  int base = dir;
  for (;;) {
    const std::size_t slash = relative.find('/');
    const std::string component(relative.substr(0, slash));
    const int next = open_retrying(base, component.c_str(), FOLDER_FLAGS);
    if (next < 0) {
      // A link refused as no folder (O_DIRECTORY answers first) is told
      // as the link it is.
      const int error = errno;
      struct stat st
      {};
      const bool link = error == ENOTDIR &&
                        ::fstatat(base, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(st.st_mode);
      errno = link ? ELOOP : error;
      return -1;
    }
    if (slash == std::string_view::npos) {
      return next;
    }
    current.reset(next);
    base = next;
    relative.remove_prefix(slash + 1);
  }
}

#if defined(__linux__) && defined(SYS_openat2)
// Set once the kernel turns openat2 down (too old, or a filter in the way).
std::atomic<bool> no_openat2{ false };
#endif

// Opens the folder `relative` below `dir` so that no link anywhere on the
// way is followed. Linux resolves a piece of up to PIECE_LIMIT bytes in one
// call that refuses every link (openat2 with RESOLVE_NO_SYMLINKS); other
// systems, and a kernel without it, go a component at a time. Returns a
// new descriptor or -1 with errno set.
int open_folder_at(int dir, std::string_view relative)
{
#if defined(__linux__) && defined(SYS_openat2)
  if (!no_openat2.load(std::memory_order_relaxed)) {
    OwnedFd current(-1);
    int base = dir;
    std::string_view rest = relative;
    for (;;) {
      std::size_t cut = rest.size();
      if (rest.size() > PIECE_LIMIT) {
        cut = rest.rfind('/', PIECE_LIMIT);
        if (cut == std::string_view::npos || cut == 0) {
          cut = rest.find('/');
        }
        if (cut == std::string_view::npos) {
          cut = rest.size();
        }
      }
      const std::string piece(rest.substr(0, cut));
      open_how how{};
      how.flags = FOLDER_FLAGS | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS;
      long fd = -1;
      do {
        fd = ::syscall(SYS_openat2, base, piece.c_str(), &how, sizeof how);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) {
          no_openat2.store(true, std::memory_order_relaxed);
          break;
        }
        if (errno == ENOTDIR) {
          // Which component, and whether a link: told by the slow way.
          const int found = open_components_at(base, piece);
          if (found >= 0) {
            ::close(found);
            errno = ENOTDIR;
          }
        }
        return -1;
      }
      if (cut == rest.size()) {
        return static_cast<int>(fd);
      }
      current.reset(static_cast<int>(fd));
      base = current.get();
      rest.remove_prefix(cut + 1);
    }
  }
#endif
  return open_components_at(dir, relative);
}

// Calls `action(dir, name)` with a folder descriptor and the single name in
// it that together are `relative`, the folders on the way opened without
// following a link.
template<class Action>
auto at_parent(int dir, std::string_view relative, Action action)
{
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) {
    return action(dir, std::string(relative));
  }
  const int parent = open_folder_at(dir, relative.substr(0, slash));
  if (parent < 0) {
    return decltype(action(dir, std::string()))(std::unexpected(os_error(errno)));
  }
  const OwnedFd owned(parent);
  return action(parent, std::string(relative.substr(slash + 1)));
}

} // namespace

Result<Folder> Folder::open(const std::filesystem::path& path)
{
  const int fd = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return Folder(fd);
}

void Folder::close()
{
  if (m_handle >= 0) {
    ::close(fd_of(m_handle));
    m_handle = -1;
  }
}

Result<Folder> Folder::open_folder(std::string_view relative) const
{
  const int fd = open_folder_at(fd_of(m_handle), relative);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return Folder(fd);
}

Result<FileStatus> Folder::status(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    struct stat st
    {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Result<FileStatus>(std::unexpected(os_error(errno)));
    }
    return Result<FileStatus>(posix::from_stat(st));
  });
}

Result<bool> Folder::make_folder(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    if (::mkdirat(dir, name.c_str(), 0777) == 0) {
      return Result<bool>(true);
    }
    if (errno == EEXIST) {
      return Result<bool>(false);
    }
    return Result<bool>(std::unexpected(os_error(errno)));
  });
}

Result<File> Folder::create_file(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    const int fd =
      open_retrying(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return Result<File>(std::unexpected(os_error(errno)));
    }
    return Result<File>(File(fd));
  });
}

Result<File> Folder::open_file(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    const int fd = open_retrying(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return Result<File>(std::unexpected(os_error(errno)));
    }
    return Result<File>(File(fd));
  });
}

Result<File> Folder::create_new_file(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    const int fd = open_retrying(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return Result<File>(std::unexpected(os_error(errno)));
    }
    return Result<File>(File(fd));
  });
}

Result<Folder::UniqueFile> Folder::create_unique_file(std::string_view prefix,
                                                      bool owner_only) const
{
  static constexpr char ALPHABET[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) {
      name += ALPHABET[pick(entropy)];
    }
    const InterruptHold hold;
    // Registered before it exists. Should the name be taken meanwhile, an
    // interrupt before the release below would remove a file of this
    // random name: a leftover of a killed run, or a one in 62^12 chance.
    InterruptRemoval removal = posix::remove_on_interrupt(fd_of(m_handle), name);
    const int fd =
      open_retrying(fd_of(m_handle), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                    owner_only ? 0600 : 0666);
    if (fd >= 0) {
      return UniqueFile{ File(fd), std::move(name), std::move(removal) };
    }
    removal.release();
    if (errno != EEXIST) {
      return std::unexpected(os_error(errno));
    }
  }
  return std::unexpected(os_error(EEXIST));
}

Result<Folder::UniqueFile> Folder::create_new_temporary(std::string_view name) const
{
  std::string text(name);
  const InterruptHold hold;
  const int fd =
    open_retrying(fd_of(m_handle), text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  File file(fd);
  InterruptRemoval removal = posix::remove_on_interrupt(fd_of(m_handle), text);
  return UniqueFile{ std::move(file), std::move(text), std::move(removal) };
}

Status Folder::rename(std::string_view from, std::string_view to) const
{
  const std::string source(from);
  const std::string target(to);
  if (::renameat(fd_of(m_handle), source.c_str(), fd_of(m_handle), target.c_str()) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

Result<bool> Folder::move_temporary(UniqueFile& file, const Folder& to) const
{
  // Seen by an interrupt either here, registered, or there, registered.
  const InterruptHold hold;
  if (::renameat2(fd_of(m_handle), file.name.c_str(), fd_of(to.m_handle), file.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    // EINVAL: a file system that cannot rename without replacing.
    if (errno == EXDEV || errno == EEXIST || errno == EINVAL) {
      return false;
    }
    return std::unexpected(os_error(errno));
  }
  InterruptRemoval moved = posix::remove_on_interrupt(fd_of(to.m_handle), file.name);
  file.removal = std::move(moved);
  return true;
}

Result<std::string> Folder::stored_name(std::string_view name) const
{
  const std::string text(name);
  struct stat st
  {};
  if (::fstatat(fd_of(m_handle), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(os_error(errno));
  }
  return text;
}

Status Folder::remove_file(std::string_view relative) const
{
  return at_parent(fd_of(m_handle), relative, [](int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
      return Status(std::unexpected(os_error(errno)));
    }
    return Status();
  });
}

Result<bool> Folder::write_stream(std::string_view,
                                  std::string_view,
                                  std::span<const std::byte>) const
{
  // POSIX files have one stream of data only.
  return false;
}

} // namespace brv::platform
