#pragma once

#include <platform/file_identity.hpp>
#include <platform/fs.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace brv::platform {

// An open file, closed when the object goes away. Reads and writes go
// straight to the system; wrap it in util::BufferedReader/BufferedWriter for
// buffering. Files are opened so that other processes may read, write and
// delete them meanwhile.
class File final
  : public util::Reader
  , public util::Writer
{
public:
  static Result<File> open_read(const std::filesystem::path& path);
  // Opens the item at `path` for reading as what it is now, without
  // following a final link and without waiting: a FIFO or a device opens at
  // once and a folder opens too, so that `status` can tell what was opened.
  // Nothing when the final name is a link (on Windows a name-surrogate
  // reparse point). Reads then wait as usual.
  static Result<std::optional<File>> open_read_no_follow(const std::filesystem::path& path);
  // Opens for writing, creating the file or truncating an existing one.
  static Result<File> create(const std::filesystem::path& path);
  // A file that takes every write and keeps nothing (the null device).
  static Result<File> discarding();
  // The process's standard input and standard output as files of their own
  // (a duplicate of the descriptor or handle), so that closing one leaves
  // the stream itself open. They are what the caller made them: a pipe, a
  // terminal, a file.
  static Result<File> standard_input();
  static Result<File> standard_output();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  // Retries reads interrupted by a signal.
  Result<std::size_t> read(std::span<std::byte> buffer) override;
  // Retries interrupted and partial writes; a write that takes nothing fails
  // with "failed to write whole buffer".
  Status write_all(std::span<const std::byte> data) override;
  Status flush() override { return {}; }

  Result<std::uint64_t> size() const;
  // The status of the open file itself, its identity included.
  Result<FileStatus> status() const;
  // The identity of the open file itself, whatever its path names by now.
  Result<FileIdentity> identity() const;
  // Cuts the file to nothing; writing goes on from where it was.
  Status truncate();
  Status seek(std::uint64_t offset);
  // Reads up to `buffer.size()` bytes at `offset`; several threads may read
  // one file at once this way. Where `read` goes on afterwards is left open
  // (POSIX leaves its position alone). Retries reads interrupted by a signal.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;
  // Forces what was written to the storage device (fsync; FlushFileBuffers
  // on Windows), so that a rename that follows cannot outlast the data on a
  // crash or power loss. Retries when interrupted by a signal.
  Status sync();
  // Asks the system to start writing `length` bytes from `offset` to the
  // device without waiting for them, so that a later sync has less left to
  // wait for. Only advice: where the system has no such request, or the
  // file is no regular file, nothing happens.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Lets later writes skip the system's file cache where the file and its
  // file system allow it (O_DIRECT): each write then goes to the device
  // from the caller's buffer, with no copy into the cache and no cache
  // memory taken. Such writes need a buffer address, a length and a file
  // offset that are multiples of the returned alignment; `write_all` sends
  // any other write through the cache, and every write after it. Returns 0,
  // changing nothing, for anything but a regular file, where the file
  // system refuses, and on Windows. Durability stays with `sync`.
  std::size_t begin_direct_writes();
  // The alignment of direct writes while they last, else 0.
  std::size_t direct_write_alignment() const { return m_direct; }
  // Gives this file the owner and group of the file at `model` as far as
  // the system lets this process give them (an ordinary user may keep only
  // its own files' owner, and only a group it belongs to; what it may not
  // give stays the caller's), then its permission bits (read, write,
  // execute for owner, group and others), following links. Windows keeps
  // no such bits and gives a new file its folder's access rules: there it
  // does nothing.
  Status copy_owner_and_permissions_from(const std::filesystem::path& model);
  void close();
  // Closes the file and reports what the system says about it, for a file
  // written whose content must be known to be complete.
  Status close_checked();

private:
  friend class Folder;
  explicit File(std::intptr_t handle)
    : m_handle(handle)
  {
  }

  void end_direct_writes();

  std::intptr_t m_handle = -1;
  std::size_t m_direct = 0; // the alignment of direct writes while they last
};

// Creates or truncates `path` and writes `data` as its whole content.
Status write_whole_file(const std::filesystem::path& path, std::span<const std::byte> data);

} // namespace brv::platform
