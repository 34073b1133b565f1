#pragma once

#include <platform/file_identity.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brv::platform {

enum class FileType
{
  Regular,
  Directory,
  Symlink,
  Other
};

struct FileStatus
{
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  // Last modification, whole seconds since 1970 (negative before it).
  std::int64_t modified_seconds = 0;
  // Hard links to the file (names it has); 1 where the system does not say.
  std::uint64_t links = 1;
  // The file's identity, where the system gives it with the status: always
  // on POSIX; on Windows only for a status read from an open file (not from
  // a listing or a link's own attributes).
  std::optional<FileIdentity> identity;
};

// status, symlink_status, file_identity, list_directory, remove_entry and
// File::open_read take paths of any length: POSIX reaches a path past
// PATH_MAX in pieces (see long_path_posix.hpp); Windows may use the form
// with the \\?\ prefix. Deep trees are thus collected, counted and removed
// whatever their length.

// How a path that the user typed is taken, decided here once for every
// command: as the system's own programs take it. POSIX takes it as it is.
// Windows takes it by the Win32 rules (GetFullPathNameW): it is made
// absolute, "." and ".." are resolved, trailing dots and spaces leave its
// last name, and a name that the system reserves for a device ("nul",
// "con", "com1", and where the system reserves them so also "nul.brv" or
// "x\con.zip") names that device, as "\\.\nul"; so do the bare names
// "CONIN$" and "CONOUT$", which CreateFileW opens as the console. Whatever
// is created for a typed path is created at `path`, so that no name is made
// that other programs would take for another one: the \\?\ long form, which
// turns the Win32 rules off, serves only to reach paths past the classic
// length limit.
struct TypedPath
{
  std::filesystem::path path;
  bool device = false; // a device by its reserved name (Windows only)
};
TypedPath typed_path(const std::filesystem::path& path);

// Status following links (a dangling link fails).
Result<FileStatus> status(const std::filesystem::path& path);
// Status of the path itself; a link reports FileType::Symlink. On Windows a
// name-surrogate reparse point (symbolic link, junction) counts as a link.
Result<FileStatus> symlink_status(const std::filesystem::path& path);

// The target that the link at `path` holds, as written in the link (a
// relative target is relative to the link's folder).
Result<std::filesystem::path> read_link(const std::filesystem::path& path);

// The identity of the file or folder at `path`, following links.
Result<FileIdentity> file_identity(const std::filesystem::path& path);

// Whether something exists at `path`, following links.
bool exists(const std::filesystem::path& path);
// Whether something exists at `path`, not following a final link.
bool exists_no_follow(const std::filesystem::path& path);

// The canonical absolute form, resolving links.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);
// Joins a relative path with the current directory and resolves "." and ".."
// lexically, without touching the file system. An empty path fails with
// "cannot make an empty path absolute" (invalid input).
Result<std::filesystem::path> lexical_absolute(const std::filesystem::path& path);
// Whether `path` begins with all components of `prefix`.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Creates `path` and any missing parents; an existing folder is fine.
Status create_directories(const std::filesystem::path& path);
// Removes `path` and, when it is a folder, everything below it, never
// following a link; nothing there is success. It holds no folder open while
// it works below it, so depth costs no descriptors.
Status remove_all(const std::filesystem::path& path);
enum class EntryKind
{
  file,
  folder
};
// Removes the single file or link (never its target), or the empty folder,
// at `path`, as `kind` says. A link is removed as a file, also a link to a
// folder or a junction (on Windows that takes RemoveDirectoryW).
Status remove_entry(const std::filesystem::path& path, EntryKind kind);

// Creates a new folder named `prefix` followed by random characters inside
// `parent`, exclusively: never an existing folder, never a predictable name.
Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                      const std::string& prefix);
Result<std::filesystem::path> temp_directory();

// Whether a listing should also give each item's status.
enum class WithStatus
{
  no,
  yes
};

struct WalkEntry
{
  std::filesystem::path path;
  bool is_dir = false;     // a directory (links are never directories here)
  bool is_symlink = false; // a symbolic link or junction, not followed
  // With WithStatus::yes, the status of the item itself (of the root as it
  // was followed or not), where the system gives it with the listing; empty
  // otherwise.
  std::optional<FileStatus> status;
};

struct DirectoryItem
{
  std::filesystem::path name; // a single name, never "." or ".."
  bool is_dir = false;        // a directory (links are never directories here)
  bool is_symlink = false;    // a symbolic link or junction, not followed
  // With WithStatus::yes, the item's own status (a link's, not its
  // target's), where the system gives it with the listing (POSIX asks for it
  // relative to the open folder); empty otherwise, and for an item whose
  // status could not be read then.
  std::optional<FileStatus> status;
};

// The whole listing of the folder `dir` (following `dir` itself when it is a
// link), in the order the file system lists it. The folder is closed before
// this returns, so a caller that lists a folder and then descends holds no
// folder open, however deep the tree. The kinds come from the listing where
// it records them, otherwise from each item's own status without following
// it (on Windows a name-surrogate reparse point counts as a link). Failures
// read "IO error for operation on <path>: <system text>" (category other),
// naming `dir` when it cannot be listed and the item when its kind cannot be
// read.
Result<std::vector<DirectoryItem>> list_directory(const std::filesystem::path& dir,
                                                  WithStatus with_status = WithStatus::no);

enum class FollowRootLink
{
  yes,
  no
};

// Visits `root`, then, when it is a directory, everything below it depth
// first, each directory before its contents and the entries of one directory
// in the order the file system lists them. Links below the root are reported
// and never followed; the root itself is followed only with
// FollowRootLink::yes. A failure to read an entry ends the walk with
// "IO error for operation on <path>: <system text>" (category other); an
// error returned by `visit` ends it unchanged. Each folder is listed whole
// before the walk goes into it, only the folders of the first levels stay
// open meanwhile (see walk_names), and the walk keeps its own stack, so
// neither open folders nor the call stack grow with the depth.
Status walk(const std::filesystem::path& root,
            FollowRootLink follow_root,
            const std::function<Status(const WalkEntry&)>& visit,
            WithStatus with_status = WithStatus::no);

// An item as walk_names reports it. The texts are valid only during the
// call that gets them.
struct WalkedName
{
  // The item's path as UTF-8 text: utf8_of of the path that walk gives the
  // same item (the root as given; below it a folder's path, the separator
  // where the path would put one, and the name).
  std::string_view path;
  // The item's own name, the end of `path`; for the root, the whole of it.
  std::string_view name;
  std::size_t depth = 0; // 0 for the root, 1 for the items listed in it, ...
  bool is_dir = false;
  bool is_symlink = false;
  std::optional<FileStatus> status; // as WalkEntry::status
};

// walk, item by item in the same order and with the same failures, for
// callers that want the names as text: no path is built for an item, and
// the names of a folder are kept together. On POSIX the folders of the
// first levels stay open while the walk is below them, and each folder is
// opened relative to the folder that lists it, looking up one name instead
// of its whole path; deeper down the walk opens folders by their paths
// again, so that depth costs at most a few dozen descriptors.
Status walk_names(const std::filesystem::path& root,
                  FollowRootLink follow_root,
                  const std::function<Status(const WalkedName&)>& visit,
                  WithStatus with_status = WithStatus::no);

} // namespace brv::platform
