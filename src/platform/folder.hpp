#pragma once

#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/interrupt.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <filesystem>
#include <span>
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
// name. Any length is accepted. No link is ever followed, between the
// components or as the final one: a path through a link fails with the
// system's error. What is reached below an open folder is thus really
// below it, even when another process swaps a folder on the way for a link
// meanwhile.
//
// POSIX keeps a descriptor, opens folders a component at a time and uses
// the *at calls. Windows keeps the folder's full path in its \\?\ form
// and a handle on the folder that lets nobody rename or delete it (nor,
// with it, any folder above it) while it is open; each folder on the way
// is checked through its own handle for being a reparse point.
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

  // Opens the folder `relative` below this one. A link anywhere on the way
  // is refused with the system's error, as is anything that is not a
  // folder ("Not a directory").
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

  // Opens `relative` for writing as it is, creating an empty file when
  // nothing is there; what it holds is left for the caller to judge and to
  // cut (File::truncate). Refused like create_file.
  Result<File> open_file(std::string_view relative) const;

  // Creates `relative` for writing, exclusively: anything there already
  // fails with "File exists".
  Result<File> create_new_file(std::string_view relative) const;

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
  // With `owner_only`, only this process's user may open the file (POSIX
  // permissions 0600), for data of the user's own in a folder that others
  // share, such as the temporary folder; on Windows, where each user has a
  // temporary folder of their own, it changes nothing.
  Result<UniqueFile> create_unique_file(std::string_view prefix, bool owner_only = false) const;

  // Creates the file `name` (a single name) for writing, exclusively as
  // create_new_file does, as a temporary file: an interrupt removes it
  // until `removal` is released, as for create_unique_file. It is
  // registered once made (on Windows under the lock that interrupts take),
  // so that an interrupt never removes a file of that name it did not make;
  // on POSIX one that comes between the two leaves the new, empty file.
  Result<UniqueFile> create_new_temporary(std::string_view name) const;

  // Renames the entry `from` of this folder to `to`, replacing a file at
  // `to`. Both are single names.
  Status rename(std::string_view from, std::string_view to) const;

  // Moves the temporary file `file` (made in this folder by
  // create_unique_file or create_new_temporary) into the folder `to`, under
  // the same name, never replacing anything there; its registration for
  // removal on an interrupt moves with it, and must then not outlive `to`.
  // False, with nothing changed, where the system cannot move it so: `to`
  // lies on another volume or mount, or something already has the name
  // there.
  Result<bool> move_temporary(UniqueFile& file, const Folder& to) const;

  // The name under which the entry `name` (a single name) of this folder is
  // stored: `name` itself, except where the file system takes other
  // spellings for one entry (Windows ignores case and knows short names),
  // which gives the entry's own. Nothing there fails with category NotFound.
  Result<std::string> stored_name(std::string_view name) const;

  // Removes the file (not a folder) `relative`.
  Status remove_file(std::string_view relative) const;

  // Writes `data` as the whole of the alternate data stream `stream` of the
  // existing file `relative`, replacing what it held. Only Windows volumes
  // keep such streams: where the volume or the system keeps none, nothing
  // is written and the result is false.
  Result<bool> write_stream(std::string_view relative,
                            std::string_view stream,
                            std::span<const std::byte> data) const;

private:
  explicit Folder(std::intptr_t handle)
    : m_handle(handle)
  {
  }
  void close();

  std::intptr_t m_handle = -1;
};

} // namespace brv::platform
