#pragma once

#include <extract/containment.hpp>
#include <extract/file_mark.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace brv::extract {

// How a writer treats the bytes of one file.
enum class FileKind
{
  // Hashed and written as the pieces arrive, proven at the end.
  Plain,
  // One piece, the whole file: decoded, proven, and only then written.
  FilteredHeld,
  // Decoded as the pieces arrive into a new file beside the target, which
  // takes the target's place once proven and is removed otherwise.
  FilteredStreamed,
};

// Bytes of one file taken from the payload, handed to a writer.
struct Piece
{
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0; // when the buffer came from WriterPool::take

  std::span<std::byte> bytes() { return { data.get(), size }; }
};

// A file whose bytes have all been taken from the payload, or as many as
// arrived before the payload failed (`aborted`).
struct WholeFile
{
  std::size_t index = 0;
  const format::FileMetadata* entry = nullptr;
  FileTarget target;
  FileKind kind = FileKind::Plain; // Plain or FilteredHeld
  Piece bytes;
  bool aborted = false;
};

// The writers of a native extraction: threads that create, hash, decode,
// write and prove files while the payload is decoded on the calling
// thread. Files are handed over in entry order, small ones in batches and
// large ones in pieces that stream to one writer in order. The bytes in
// flight and the files under way are bounded, so the caller waits when
// the writers fall behind.
//
// Failures carry the index of their entry; the first in entry order is the
// one reported, and entries after it that have not started are skipped.
class WriterPool
{
public:
  struct Job;

  // The bytes in flight: a whole filtered file of up to 16 MiB fits, with
  // room for the pieces of the files around it.
  static constexpr std::size_t BYTE_LIMIT = 24u << 20;
  // Files handed over and not yet done. Each keeps its folder open, so
  // this also bounds the open folders, whatever order the files come in.
  static constexpr std::size_t FILE_LIMIT = 256;
  // A batch is handed over once it holds this many files or bytes.
  static constexpr std::size_t BATCH_FILES = 32;
  static constexpr std::size_t BATCH_BYTES = 512u << 10;

  // Every file created gets `mark`.
  explicit WriterPool(std::size_t writers, FileMark mark = {});
  WriterPool(const WriterPool&) = delete;
  WriterPool& operator=(const WriterPool&) = delete;
  ~WriterPool();

  // Waits until `size` more bytes may be in flight (always when none are),
  // then counts them as such.
  void reserve(std::size_t size);
  // Gives back reserved bytes that were not used.
  void release(std::size_t size);

  // A buffer for at least `size` bytes, reused from the pieces written
  // before when one fits (fresh memory costs a page fault per page).
  Piece take(std::size_t size);

  // Adds a whole file (its bytes reserved before) to the batch being
  // gathered, which is handed over when full.
  void add_whole(WholeFile file);
  // Hands over the batch gathered so far.
  void flush();
  // Hands over the batch gathered so far and waits until every file handed
  // over is done. A file that another entry may also reach is written
  // between two of these, so that it is in entry order with the others.
  void drain();

  // Hands the file of entry `index` to a writer to be streamed in pieces,
  // after the batch gathered so far.
  std::shared_ptr<Job> begin(std::size_t index,
                             const format::FileMetadata& entry,
                             FileTarget target,
                             FileKind kind);
  // Adds a piece (its bytes reserved before) to the streamed file.
  void add(Job& job, Piece piece);
  // Ends the streamed file. `aborted` when the payload failed within it:
  // the writer keeps what arrived (removes it, for a filtered file) and
  // proves nothing.
  void end(Job& job, bool aborted = false);

  // Records a failure of the decoding side at entry `index`.
  void fail(std::size_t index, Error error);
  // Whether an entry before `index` has failed: nothing from `index` on
  // needs to be taken from the payload any more.
  bool failed_before(std::size_t index) const
  {
    return index > m_failed_index.load(std::memory_order_relaxed);
  }

  // Hands over what is gathered, waits for every file and returns the
  // first failure in entry order.
  Status finish();

private:
  void work();
  void run(Job& job);
  Status write_whole(WholeFile& file);
  Status write_streamed(Job& job);
  std::optional<Piece> next_piece(Job& job);
  // Releases a piece's bytes and keeps its buffer for reuse.
  void give_back(Piece piece);
  void queue(std::shared_ptr<Job> job);
  void record(std::size_t index, Error error);

  std::mutex m_mutex;
  std::condition_variable m_queued; // a job was queued, or the pool closes
  std::condition_variable m_room;   // bytes or jobs were released
  std::deque<std::shared_ptr<Job>> m_queue;
  std::size_t m_bytes = 0; // reserved and not yet written
  std::size_t m_files = 0; // handed over and not yet done
  bool m_closing = false;
  std::atomic<std::size_t> m_failed_index{ SIZE_MAX };
  std::optional<Error> m_failure;
  std::vector<std::thread> m_threads;

  // Buffers for reuse, by size class (powers of two), and their bytes.
  std::vector<std::vector<std::unique_ptr<std::byte[]>>> m_spare;
  std::size_t m_spare_bytes = 0;

  // The streamed file not yet ended, on the calling thread.
  std::shared_ptr<Job> m_open;

  const FileMark m_mark;

  // The batch being gathered, on the calling thread.
  std::vector<WholeFile> m_batch;
  std::size_t m_batch_bytes = 0;
};

// The number of writers for this machine.
std::size_t writer_count();

} // namespace brv::extract
