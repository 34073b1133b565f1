#pragma once

#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/interrupt.hpp>
#include <util/error.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace brv::platform {

// An open folder, through which things below it are reached by paths
// relative to it. A deep tree is then worked on without ever spelling out
// its whole path to the system, which both saves resolving every component
// again on each call and escapes the system's limit on path length.
//
// Relative paths are UTF-8 text of plain name components separated by "/"
// (no root, no "." or ".." components, no empty ones); most calls take one
// name. Any length is accepted. Links between the components of a longer
// relative path are followed, so callers pass only paths whose folders they
// have already examined; a final component that is a link is never
// followed.
//
// POSIX keeps a descriptor and uses the *at calls; a Windows
// implementation may keep a handle (relative opens) or the folder's full
// path in its \\?\ form.
class Folder
{
public:
  // Opens the folder at `path`, following links (also a final one).
  static Result<Folder> open(const std::filesystem::path& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Opens the folder `relative` below this one. A final link is refused
  // with the system's error, as is anything that is not a folder ("Not a
  // directory").
  Result<Folder> open_folder(std::string_view relative) const;

  // The status of `relative` itself: a final link reports FileType::Symlink.
  // Nothing there fails with category NotFound.
  Result<FileStatus> status(std::string_view relative) const;

  // Creates the folder `relative`. Returns false, creating nothing, when
  // something of any kind already exists there.
  Result<bool> make_folder(std::string_view relative) const;

  // Creates `relative` for writing, or truncates an existing file. A final
  // link is refused with the system's error; a folder there fails with
  // "Is a directory".
  Result<File> create_file(std::string_view relative) const;

  // Creates a new file in this folder, exclusively, whose name is `prefix`
  // followed by random characters; never an existing file, never a
  // predictable name (twelve random characters). Returns the file and its
  // name. The file is temporary: an interrupt removes it (see
  // platform/interrupt.hpp) until `removal` is released or destroyed, which
  // must happen before this folder is closed.
  struct UniqueFile
  {
    File file;
    std::string name;
    InterruptRemoval removal;
  };
  Result<UniqueFile> create_unique_file(std::string_view prefix) const;

  // Renames the entry `from` of this folder to `to`, replacing a file at
  // `to`. Both are single names.
  Status rename(std::string_view from, std::string_view to) const;

  // Removes the file (not a folder) `relative`.
  Status remove_file(std::string_view relative) const;

private:
  explicit Folder(std::intptr_t handle)
    : m_handle(handle)
  {
  }
  void close();

  std::intptr_t m_handle = -1;
};

} // namespace brv::platform
