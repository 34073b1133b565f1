#pragma once

#include <platform/file_identity.hpp>
#include <platform/folder.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace brv::extract {

// The partial file of one entry decoded ahead of its turn. Removed when the
// last owner lets it go, unless it was placed.
struct AheadFile
{
  std::shared_ptr<const platform::Folder> folder; // where the file lies now
  platform::Folder::UniqueFile file;
  platform::FileIdentity made;
  std::uint64_t size = 0; // bytes written
  bool placed = false;    // now its target's file
  bool gone = false;      // removed already

  AheadFile(std::shared_ptr<const platform::Folder> in, platform::Folder::UniqueFile made_there)
    : folder(std::move(in))
    , file(std::move(made_there))
  {
  }
  AheadFile(const AheadFile&) = delete;
  AheadFile& operator=(const AheadFile&) = delete;
  ~AheadFile();

  void remove();
};

// Files too large to hold in memory, decoded on the workers ahead of their
// turn into partial files in the destination's own folder, the one folder
// proven before any entry takes effect; in its turn each is moved to its
// target. One whose turn never comes is removed, so that the extraction
// leaves what decoding each file in its turn would have left.
//
// The room these files take on the disk (or among the files a volume may
// hold) can make an earlier entry fail where decoding in turn would not
// have: a caller whose effect fails withdraws them (`withdraw`) and, when
// there were any, tries once more before it takes the failure as its own.
class AheadFiles
{
public:
  // With no folder (a destination that keeps nothing) no file is made.
  explicit AheadFiles(std::shared_ptr<const platform::Folder> root);
  AheadFiles(const AheadFiles&) = delete;
  AheadFiles& operator=(const AheadFiles&) = delete;

  // On a worker: a new partial file, being written until `end`. Nothing
  // when the files are withdrawn or the file cannot be made: the entry then
  // takes its turn the usual way.
  std::shared_ptr<AheadFile> begin();
  // The worker has finished with the file (written whole, or stopped).
  void end();
  // Whether the workers should stop writing; checked between writes.
  bool withdrawn() const { return m_withdrawn.load(std::memory_order_relaxed); }

  // In the entry's turn: true when `file` is still there, which it now
  // owns alone; false when a withdrawal removed it.
  bool take(const std::shared_ptr<AheadFile>& file);

  // In an entry's turn: makes no more files, waits for those being
  // written and removes every one not taken. Whether there was any.
  bool withdraw();

private:
  std::shared_ptr<const platform::Folder> m_root;
  std::mutex m_mutex;
  std::condition_variable m_idle; // `m_writing` fell to 0
  std::atomic<bool> m_withdrawn{ false };
  std::size_t m_writing = 0;
  std::list<std::shared_ptr<AheadFile>> m_waiting; // made, not taken
};

} // namespace brv::extract
