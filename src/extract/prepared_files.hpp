#pragma once

#include <extract/containment.hpp>
#include <platform/file.hpp>
#include <platform/file_identity.hpp>
#include <platform/folder.hpp>
#include <util/error.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace brv::extract {

class PreparedFiles;

// A file created and written before its turn, beside other work, at its
// target's name in a folder already proven; in its turn it becomes the
// target's file, as if created and written then. One that does not (its
// owner drops it, PreparedFiles withdraws it, an interrupt comes) is
// removed, so that an extraction leaves what writing its files in turn
// would have left.
class PreparedFile
{
public:
  PreparedFile(PreparedFile&&) noexcept;
  PreparedFile& operator=(PreparedFile&&) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;
  // Removes the file unless it was placed.
  ~PreparedFile();

  // Beside other work: appends `data`.
  Status write(std::span<const std::byte> data);
  // Closes the file once it is whole.
  Status close();

  // The folder it was made in, to hand to Destination::file_target.
  const AheadFolder& folder() const;

  // In the file's turn, with the target of the path it was prepared for:
  // true when the file is that target's (it lies in the target's folder,
  // reached through no link), which then owns it as a file it wrote. False
  // when it is not (the file is removed) or was withdrawn: the file then
  // takes its turn the usual way.
  bool place(const FileTarget& target);

private:
  friend class PreparedFiles;
  struct Record;
  PreparedFile(PreparedFiles& owner, std::shared_ptr<Record> record);
  void drop();

  PreparedFiles* m_owner = nullptr;
  std::shared_ptr<Record> m_record;
};

// The files of one extraction prepared ahead of their turn, shared by its
// threads. A file is prepared only where nothing is at its name yet
// (created exclusively) and in a folder already proven
// (Destination::ahead_key); the destination refuses to let an earlier
// entry's target open it (Destination::note_prepared). What an earlier
// entry meets of it in its turn therefore always fails that entry: a name
// taken (its folder, or one the file system folds onto it), the room the
// file takes (a full disk, a limit of files). A caller whose work fails in
// its turn withdraws the prepared files (`withdraw`) and, when there were
// any, tries once more before it takes the failure as its own.
class PreparedFiles
{
public:
  // Prepared files not yet placed, at most: as many as the writers may
  // have ahead of the entry taking effect (NativeWriters::ITEM_LIMIT
  // batches of BATCH_FILES). Each is registered for removal on an
  // interrupt, in a fixed number of places.
  static constexpr std::size_t LIMIT = 8192;
  // The folders they lie in, at most: each is held open until its files
  // are placed, besides the destination's own. Files of one folder rarely
  // follow each other in an archive (it is ordered by extension), so the
  // files ahead lie in many folders; half of what the process may hold
  // open, up to this many, leaves the rest to the destination and the
  // archive.
  static constexpr std::size_t FOLDER_LIMIT = 512;

  explicit PreparedFiles(Destination& place);
  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;
  ~PreparedFiles();

  // On any thread: a new file for the file `relative_path` below the
  // destination. Nothing when its folder is not proven yet, when something
  // is at its name, when files are no longer prepared, when too many wait
  // for their turn, or when it cannot be made: the file then takes its turn
  // the usual way, and meets there whatever stopped it here. The file gets
  // no mark of origin (FileMark): that is for its turn, as for a file
  // created then.
  std::optional<PreparedFile> prepare(std::string_view relative_path);

  // Removes every prepared file not yet placed, once those under way are
  // made, and prepares none from now on. Whether there was any.
  bool withdraw();

private:
  friend class PreparedFile;
  std::optional<PreparedFile> make(std::string_view relative_path);
  void forget(const std::shared_ptr<PreparedFile::Record>& record);
  // The folder `key` when it is held already, counted for one more file.
  std::shared_ptr<const platform::Folder> hold_folder_locked(std::uint64_t key);
  void release_folder_locked(std::uint64_t key);

  Destination& m_place;
  const std::size_t m_folder_limit;
  std::mutex m_mutex;
  std::condition_variable m_made; // `m_making` fell
  bool m_stopped = false;
  std::size_t m_making = 0;                                   // files being made
  std::list<std::shared_ptr<PreparedFile::Record>> m_waiting; // not placed
  // The folders of the files prepared or being made, by key, each held
  // once.
  struct Held
  {
    std::size_t files = 0;
    std::shared_ptr<const platform::Folder> folder;
  };
  std::unordered_map<std::uint64_t, Held> m_folders;
};

} // namespace brv::extract
