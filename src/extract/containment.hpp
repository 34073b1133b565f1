#pragma once

#include <platform/folder.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brv::extract {

// What becomes of two entries of one extraction that land on one file
// although their paths differ: names that the file system folds together
// (case, Unicode, short names). Both are recognised by the file's identity.
enum class SameFile
{
  // The later entry fails before it writes anything, naming both.
  Refuse,
  // The later entry's file replaces the earlier one's, as for any duplicate.
  LaterWins,
};

class WrittenFiles;

// Where one file of an archive goes: an open folder proven to lie inside the
// destination, and the file's name in it. Holding the folder open lets the
// file be created (and renamed into place) from any thread, without its
// path being resolved again.
struct FileTarget
{
  std::shared_ptr<const platform::Folder> folder;
  std::string name;
  // The file may also be reachable through another path of the same
  // extraction: the path went through a link (a folder reached through one,
  // or a final link followed). Such a file must be written in entry order
  // with the others.
  bool shared = false;

  // The files the extraction wrote, which this one must not land on
  // unnoticed; the path as given, where it lands when that differs (below
  // the canonical destination, links resolved, "/" between the names) and
  // its place in the order of targets.
  std::shared_ptr<WrittenFiles> written;
  const std::string* entry = nullptr; // kept by `written`
  std::string place;
  std::size_t order = 0;

  // Opens the file for writing, empty. An existing file with other names
  // (hard links) is replaced by a new one, which leaves them their content;
  // a link there is refused. A file that an earlier target with another
  // place already wrote fails with "Entries land on one file: A and B"
  // before anything is written (SameFile::Refuse), or takes its place, the
  // earlier write then going nowhere (SameFile::LaterWins); an earlier
  // target that comes after a later one gets a file that keeps nothing.
  // Whatever the case, an existing file's name stays as the folder stores
  // it, as writing over the file would leave it: where the file system folds
  // names together, the later of two entries that meet gives its content
  // and the earlier its spelling.
  Result<platform::File> create() const;

  // Takes the file `prepared`, made at the target's name ahead of its turn
  // (Destination::note_prepared), as this target's file, written.
  void adopt(const platform::FileIdentity& prepared) const;

  // The key of the folder in the destination's tree (AheadFolder::key) when
  // the file lies in it under its own name, reached through no link; 0
  // otherwise.
  std::uint64_t folder_key = 0;

  // A target of Destination::discarding: no folder, and create() gives a
  // file that takes every write and keeps nothing.
  bool discards() const { return !folder; }

  // Puts the finished file `partial`, made in `folder` beside the target
  // and whose identity is `made`, in the target's place by renaming it,
  // judged as create() judges the file it would open. When a later target
  // owns the file (SameFile::LaterWins), `partial` is removed instead. The
  // file takes the name stored for the one it replaces.
  Status replace_with(std::string_view partial, const platform::FileIdentity& made) const;
};

// A folder below the destination already proven and reached through no
// link, where a file may be prepared before its turn
// (extract/prepared_files.hpp), and its key: the same for every path that
// reaches the same folder of the destination's tree.
struct AheadFolder
{
  std::shared_ptr<const platform::Folder> folder;
  std::uint64_t key = 0;
};

// The destination folder of one extraction, resolved once, with everything
// already proven about the folders below it.
//
// Every path given is relative to the destination, its components separated
// by the platform's separators ("/" everywhere, as stored in an archive). Writing it must stay
// inside the destination, whatever links already exist there: each part of the path that exists (a
// final link not followed) must lie, links resolved, inside the canonical destination, or the call
// fails with "Extraction path escapes destination". A dangling link or a loop fails with the
// system's error, as do folders that cannot be created.
//
// Each folder is examined (and created when missing) once: later paths
// through it reuse the verdict, and files are created relative to an open
// folder near them, so a call costs about as much for a path a thousand
// folders deep as for a short one. The extraction is taken to be the only
// writer below the destination while it runs, as for any file it writes.
//
// One destination serves one extraction; its calls may come from any
// thread (one at a time, under its lock), and the folders in the targets it
// hands out may be used on any thread. The order of the targets is the
// order of the calls of file_target.
class Destination
{
public:
  // Resolves and opens the existing folder `destination`.
  static Result<Destination> open(const std::filesystem::path& destination,
                                  SameFile same_file = SameFile::Refuse);

  // A destination that keeps nothing, for checking an archive: folders are
  // not made, every path is accepted, and every file target discards what
  // is written to it.
  static Destination discarding();

  Destination(Destination&&) noexcept;
  Destination& operator=(Destination&&) noexcept;
  ~Destination();

  // Creates the folder `relative_path` and any missing parents.
  Status make_folder(std::string_view relative_path);

  // Creates the missing parents of the file `relative_path` and checks the
  // file's own place: a link there must lead inside, and the target is then
  // where it leads.
  // With `ahead`, the folder given for the same path by open_ahead, which
  // the target then reuses where it is the file's folder.
  Result<FileTarget> file_target(std::string_view relative_path,
                                 const AheadFolder* ahead = nullptr);

  // The key of the folder of the file `relative_path` (AheadFolder::key)
  // where every folder on the way is known already (made or examined for an
  // earlier path) and none was reached through a link; nothing otherwise,
  // and for a destination that keeps nothing. Creates nothing, changes no
  // verdict, and neither waits for the destination's other calls nor makes
  // them wait.
  std::optional<std::uint64_t> ahead_key(std::string_view relative_path) const;
  // That folder, opened for files written in it ahead of their turn, with
  // the key ahead_key gave; nothing when it cannot be opened. As ahead_key,
  // without the destination's lock.
  std::optional<AheadFolder> open_ahead(std::string_view relative_path, std::uint64_t key) const;

  // A file made at its target's name ahead of its turn, on any thread: no
  // target opens it (create() and replace_with() fail instead, which a
  // caller that withdraws such files tries again after doing so) until it
  // is adopted (FileTarget::adopt) or forgotten. False, noting nothing,
  // when a target has opened the file already.
  bool note_prepared(const platform::FileIdentity& identity);
  void forget_prepared(const platform::FileIdentity& identity);

  // The destination's own folder, open for the whole extraction; nothing
  // for a destination that keeps nothing. Files may be made in it at any
  // time, from any thread, without the destination's lock.
  std::shared_ptr<const platform::Folder> root_folder() const;

  // Only checks `relative_path` (up to where it stops existing), creating
  // nothing.
  Status check(std::string_view relative_path);

private:
  struct State;
  explicit Destination(std::unique_ptr<State> state);

  std::unique_ptr<State> m_state;
};

// One check of `relative_path` below `destination`, for callers that create
// by path; Destination::check on a destination opened for this call alone.
Status check_contained(const std::filesystem::path& destination, std::string_view relative_path);

} // namespace brv::extract
