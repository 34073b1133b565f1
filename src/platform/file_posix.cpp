#include <platform/file.hpp>
#include <platform/long_path_posix.hpp>
#include <platform/os_error.hpp>
#include <platform/status_posix.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brv::platform {

namespace {

int fd_of(std::intptr_t handle)
{
  return static_cast<int>(handle);
}

// The alignment asked of direct writes: the page size, a multiple of the
// logical block size of the usual devices. A device that wants more refuses
// the write, which then goes through the cache.
constexpr std::size_t DIRECT_ALIGNMENT = 4096;

bool aligned_for(std::span<const std::byte> data, std::size_t alignment)
{
  return reinterpret_cast<std::uintptr_t>(data.data()) % alignment == 0 &&
         data.size() % alignment == 0;
}

} // namespace

Result<File> File::open_read(const std::filesystem::path& path)
{
  int fd = -1;
  do {
    fd = posix::at_path(path, [](int folder, const char* rest) {
      return ::openat(folder, rest, O_RDONLY | O_CLOEXEC);
    });
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return File(fd);
}

Result<std::optional<File>> File::open_read_no_follow(const std::filesystem::path& path)
{
  // O_NONBLOCK makes a FIFO (or a device) open at once instead of waiting
  // for a writer; it is cleared again for the reads.
  int fd = -1;
  do {
    fd = posix::at_path(path, [](int folder, const char* rest) {
      return ::openat(folder, rest, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    });
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW refuses a final link with ELOOP, which a loop of links
    // further up the path gives as well.
    struct stat st
    {};
    if (error == ELOOP &&
        posix::at_path(path,
                       [&](int folder, const char* rest) {
                         return ::fstatat(folder, rest, &st, AT_SYMLINK_NOFOLLOW);
                       }) == 0 &&
        S_ISLNK(st.st_mode)) {
      return std::nullopt;
    }
    return std::unexpected(os_error(error));
  }
  File file(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(os_error(errno));
  }
  return std::optional<File>(std::move(file));
}

Result<File> File::create(const std::filesystem::path& path)
{
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return File(fd);
}

Result<File> File::discarding()
{
  int fd = -1;
  do {
    fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(os_error(errno));
  }
  return File(fd);
}

namespace {

Result<int> duplicate_descriptor(int fd)
{
  // Above the standard three, so that the copy never takes a stream's place.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    return std::unexpected(os_error(errno));
  }
  return copy;
}

} // namespace

Result<File> File::standard_input()
{
  TRY_ASSIGN(const int fd, duplicate_descriptor(STDIN_FILENO));
  return File(fd);
}

Result<File> File::standard_output()
{
  TRY_ASSIGN(const int fd, duplicate_descriptor(STDOUT_FILENO));
  return File(fd);
}

void File::close()
{
  if (m_handle >= 0) {
    ::close(fd_of(m_handle));
    m_handle = -1;
  }
}

Status File::sync()
{
  int result = -1;
  do {
    result = ::fsync(fd_of(m_handle));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

void File::start_writeback([[maybe_unused]] std::uint64_t offset,
                           [[maybe_unused]] std::uint64_t length)
{
#if defined(__linux__)
  (void)::sync_file_range(fd_of(m_handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#endif
}

std::size_t File::begin_direct_writes()
{
#if defined(O_DIRECT)
  const int fd = fd_of(m_handle);
  struct stat st
  {};
  if (m_direct != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return m_direct;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const int flags = ::fcntl(fd, F_GETFL);
  if (at < 0 || at % static_cast<off_t>(DIRECT_ALIGNMENT) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    return 0;
  }
  m_direct = DIRECT_ALIGNMENT;
#endif
  return m_direct;
}

void File::end_direct_writes()
{
#if defined(O_DIRECT)
  const int fd = fd_of(m_handle);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) {
    (void)::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
  }
#endif
  m_direct = 0;
}

Status File::copy_owner_and_permissions_from(const std::filesystem::path& model)
{
  struct stat st
  {};
  if (::stat(model.c_str(), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  const int fd = fd_of(m_handle);
  // Owner and group first: a change of owner may clear permission bits.
  // Where the system refuses both, the group alone may still be given; a
  // refusal of that keeps the caller's.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  if (::fchmod(fd, st.st_mode & 0777) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

Status File::close_checked()
{
  if (m_handle < 0) {
    return {};
  }
  const int fd = fd_of(m_handle);
  m_handle = -1;
  // The descriptor is gone even when close reports an error, so it is never
  // retried.
  if (::close(fd) != 0 && errno != EINTR) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

Result<std::size_t> File::read(std::span<std::byte> buffer)
{
  for (;;) {
    const ssize_t n = ::read(fd_of(m_handle), buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
}

Status File::write_all(std::span<const std::byte> data)
{
  while (!data.empty()) {
    // A piece that direct writes cannot take (a short write leaves one)
    // goes through the cache, and so does everything after it.
    if (m_direct != 0 && !aligned_for(data, m_direct)) {
      end_direct_writes();
    }
    const ssize_t n = ::write(fd_of(m_handle), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EINVAL && m_direct != 0) {
        end_direct_writes(); // refused as not aligned enough
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    if (n == 0) {
      return fail(ErrorCategory::Other, "failed to write whole buffer");
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::uint64_t> File::size() const
{
  struct stat st
  {};
  if (::fstat(fd_of(m_handle), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FileStatus> File::status() const
{
  struct stat st
  {};
  if (::fstat(fd_of(m_handle), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  return posix::from_stat(st);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) const
{
  for (;;) {
    const ssize_t n =
      ::pread(fd_of(m_handle), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return std::unexpected(os_error(errno));
    }
  }
}

Result<FileIdentity> File::identity() const
{
  struct stat st
  {};
  if (::fstat(fd_of(m_handle), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  return FileIdentity{ static_cast<std::uint64_t>(st.st_dev), 0,
                       static_cast<std::uint64_t>(st.st_ino) };
}

Status File::truncate()
{
  int result = -1;
  do {
    result = ::ftruncate(fd_of(m_handle), 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

Status File::seek(std::uint64_t offset)
{
  if (::lseek(fd_of(m_handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const std::byte> data)
{
  TRY_ASSIGN(File file, File::create(path));
  return file.write_all(data);
}

} // namespace brv::platform
