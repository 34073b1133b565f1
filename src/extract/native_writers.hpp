#pragma once

#include <console/progress_sink.hpp>
#include <extract/containment.hpp>
#include <extract/file_mark.hpp>
#include <extract/prepared_files.hpp>
#include <extract/retried.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>
#include <util/ordered_work.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace brv::extract {

// How the writers treat the bytes of one file.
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

// Bytes of one file taken from the payload, handed to the writers, with
// the size of each read that brought them (the progress a single reader
// counts).
struct Piece
{
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0; // when the buffer came from NativeWriters::take
  std::vector<std::uint32_t> reads;

  std::span<std::byte> bytes() { return { data.get(), size }; }
};

// A file whose bytes have all been taken from the payload, or as many as
// arrived before the payload failed with `failure`.
struct WholeFile
{
  const format::FileMetadata* entry = nullptr;
  const std::string* path = nullptr; // below the destination
  FileKind kind = FileKind::Plain;   // Plain or FilteredHeld
  Piece bytes;
  std::optional<Error> failure;
};

// What a native extraction does to the destination, in entry order, while
// the payload is decoded on the calling thread: folders made, files
// created, written, counted as progress and proven. Each entry takes
// effect only once every entry before it has, so a failure leaves the
// destination and the progress lines as one thread going through the
// entries would: nothing of an entry after it happens. Hashing and the x86
// decoding of whole files run beside that, on util::OrderedWork's threads,
// and so do the creation and writing of whole files wherever nothing is at
// their names yet (PreparedFiles): in its turn such a file only becomes
// its target's, and one whose turn never comes is removed.
//
// Small files go in batches, a large file in pieces. The bytes in flight
// and the batches and pieces not yet written are bounded, so the caller
// waits when the writers fall behind.
class NativeWriters
{
public:
  // The bytes in flight: a whole filtered file of up to 16 MiB fits, with
  // room for the pieces of the files around it.
  static constexpr std::size_t BYTE_LIMIT = 24u << 20;
  // Batches and pieces handed over and not yet written.
  static constexpr std::size_t ITEM_LIMIT = 256;
  // A batch is handed over once it holds this many files or bytes.
  static constexpr std::size_t BATCH_FILES = 32;
  static constexpr std::size_t BATCH_BYTES = 512u << 10;

  struct Streamed;

  // `place` and `progress` are used by one writer at a time, in entry
  // order. Every file created gets `mark`.
  NativeWriters(std::size_t threads,
                Destination& place,
                console::ProgressSink& progress,
                FileMark mark = {});
  NativeWriters(const NativeWriters&) = delete;
  NativeWriters& operator=(const NativeWriters&) = delete;
  ~NativeWriters();

  // A buffer for `size` bytes, counted as in flight (waiting until they may
  // be); empty once a failure has stopped the extraction.
  std::optional<Piece> take(std::size_t size);
  // Counts `size` bytes as in flight, as `take` does, without a buffer.
  bool reserve(std::size_t size) { return m_work.reserve(std::uint64_t{ size }); }
  // Gives back bytes taken and not used.
  void release(std::size_t size) { m_work.release(std::uint64_t{ size }); }

  // The folder entry `entry`, made at `path` below the destination. The
  // paths given here and to `begin` must outlive the writers.
  void add_folder(const format::FileMetadata& entry, const std::string& path);
  // A whole file, added to the batch being gathered.
  void add_whole(WholeFile file);
  // Hands over the batch gathered so far.
  void flush();

  // A file handed over in pieces, created with the first.
  std::shared_ptr<Streamed> begin(const format::FileMetadata& entry,
                                  const std::string& path,
                                  FileKind kind);
  void add(const std::shared_ptr<Streamed>& file, Piece piece);
  // Ends the streamed file; with `failure` when the payload failed within
  // it: what arrived stays (is removed, for a filtered file) and that is
  // the file's error.
  void end(const std::shared_ptr<Streamed>& file, std::optional<Error> failure = std::nullopt);

  // Whether a failure stopped the extraction: nothing more needs to be
  // taken from the payload.
  bool failed() const { return m_work.failed(); }
  // A failure of the decoding side after every entry handed over.
  void fail(Error error);

  // Hands over what is gathered, waits until every entry took effect and
  // returns the first failure in entry order.
  Status finish();

private:
  class Batch;
  class StreamedPiece;

  void add_item(std::unique_ptr<util::OrderedWork::Item> item, std::uint64_t bytes);
  // Keeps a piece's buffer for reuse.
  void give_back(Piece piece);
  // `action` of an entry's turn, tried once more after withdrawing the
  // prepared files (extract/retried.hpp).
  template<typename Action>
  Status retried(const Action& action)
  {
    return extract::retried(m_prepared, action);
  }

  Destination& m_place;
  console::ProgressSink& m_progress;
  const FileMark m_mark;
  PreparedFiles m_prepared; // before m_work, whose items hold prepared files

  // Buffers for reuse, by size class (powers of two), and their bytes.
  std::mutex m_spare_mutex;
  std::vector<std::vector<std::unique_ptr<std::byte[]>>> m_spare;
  std::size_t m_spare_bytes = 0;

  // The batch being gathered, on the calling thread.
  std::unique_ptr<Batch> m_batch;
  std::size_t m_batch_files = 0;
  std::size_t m_batch_bytes = 0;
  bool m_finished = false;

  util::OrderedWork m_work; // last: its threads end before the rest goes
};

// The number of writer threads for this machine.
std::size_t writer_count();

} // namespace brv::extract
