#include <engine/x86_filter.hpp>
#include <extract/native_writers.hpp>
#include <extract/x86_stream_decoder.hpp>
#include <platform/system.hpp>
#include <util/blake3.hpp>
#include <util/threads.hpp>

#include <algorithm>
#include <exception>
#include <new>

namespace brv::extract {

namespace {

// The name of a file being decoded beside its target, before random
// characters.
constexpr std::string_view PARTIAL_PREFIX = ".brivvane-partial-";
// More writers than this gain nothing: the single decoding thread cannot
// keep them busy.
constexpr std::size_t WRITER_LIMIT = 8;
// Buffers kept for reuse: from 4 KiB to 1 MiB, at most 8 MiB of them.
constexpr std::size_t SMALLEST_CLASS = 12;
constexpr std::size_t LARGEST_CLASS = 20;
constexpr std::size_t SPARE_LIMIT = 8u << 20;

std::size_t size_class(std::size_t size)
{
  std::size_t log = SMALLEST_CLASS;
  while ((std::size_t{ 1 } << log) < size) {
    ++log;
  }
  return log;
}

Error checksum_failed(const std::string& relative_path)
{
  return Error{ ErrorCategory::InvalidData, "Checksum verification FAILED for: " + relative_path };
}

} // namespace

struct WriterPool::Job
{
  // A batch of whole files, or else one file that streams in pieces.
  std::vector<WholeFile> batch;
  std::size_t index = 0;
  const format::FileMetadata* entry = nullptr;
  FileTarget target;
  FileKind kind = FileKind::Plain;
  // Guarded by the pool's mutex.
  std::deque<Piece> pieces;
  bool ended = false;
  bool aborted = false;
  std::condition_variable ready; // a piece arrived, or the file ended
};

std::size_t writer_count()
{
  // At least two, so that one writer's system calls overlap another's
  // hashing even on a small machine.
  return std::clamp<std::size_t>(platform::usable_processor_count(), 2, WRITER_LIMIT);
}

WriterPool::WriterPool(std::size_t writers, FileMark mark)
  : m_spare(LARGEST_CLASS + 1)
  , m_mark(std::move(mark))
{
  // The BLAKE3 library detects the processor's features on first use and
  // caches them without synchronisation: detect them here, before any
  // writer hashes.
  (void)util::Blake3::hash({});
  util::start_threads(m_threads, writers, [this] { work(); });
}

WriterPool::~WriterPool()
{
  (void)finish();
}

void WriterPool::reserve(std::size_t size)
{
  std::unique_lock lock(m_mutex);
  m_room.wait(lock, [&] { return m_bytes == 0 || m_bytes + size <= BYTE_LIMIT; });
  m_bytes += size;
}

void WriterPool::release(std::size_t size)
{
  if (size == 0) {
    return;
  }
  {
    const std::lock_guard lock(m_mutex);
    m_bytes -= size;
  }
  m_room.notify_one();
}

Piece WriterPool::take(std::size_t size)
{
  const std::size_t log = size_class(size);
  if (log > LARGEST_CLASS) {
    return Piece{ std::unique_ptr<std::byte[]>(new std::byte[size]), 0, 0 };
  }
  const std::size_t capacity = std::size_t{ 1 } << log;
  {
    const std::lock_guard lock(m_mutex);
    if (!m_spare[log].empty()) {
      Piece piece{ std::move(m_spare[log].back()), 0, capacity };
      m_spare[log].pop_back();
      m_spare_bytes -= capacity;
      return piece;
    }
  }
  return Piece{ std::unique_ptr<std::byte[]>(new std::byte[capacity]), 0, capacity };
}

void WriterPool::give_back(Piece piece)
{
  {
    const std::lock_guard lock(m_mutex);
    m_bytes -= piece.size;
    if (piece.capacity > 0 && m_spare_bytes + piece.capacity <= SPARE_LIMIT) {
      try {
        m_spare[size_class(piece.capacity)].push_back(std::move(piece.data));
        m_spare_bytes += piece.capacity;
      } catch (const std::bad_alloc&) {
        // No room to keep it: the piece is freed instead.
      }
    }
  }
  m_room.notify_one();
}

void WriterPool::queue(std::shared_ptr<Job> job)
{
  {
    std::unique_lock lock(m_mutex);
    const std::size_t files = std::max<std::size_t>(job->batch.size(), 1);
    m_room.wait(lock, [&] { return m_files == 0 || m_files + files <= FILE_LIMIT; });
    m_files += files;
    m_queue.push_back(std::move(job));
  }
  m_queued.notify_one();
}

void WriterPool::add_whole(WholeFile file)
{
  m_batch_bytes += file.bytes.size;
  m_batch.push_back(std::move(file));
  if (m_batch.size() >= BATCH_FILES || m_batch_bytes >= BATCH_BYTES) {
    flush();
  }
}

void WriterPool::flush()
{
  if (m_batch.empty()) {
    return;
  }
  auto job = std::make_shared<Job>();
  job->batch = std::move(m_batch);
  job->ended = true;
  m_batch.clear();
  m_batch_bytes = 0;
  queue(std::move(job));
}

void WriterPool::drain()
{
  flush();
  std::unique_lock lock(m_mutex);
  m_room.wait(lock, [&] { return m_files == 0; });
}

std::shared_ptr<WriterPool::Job> WriterPool::begin(std::size_t index,
                                                   const format::FileMetadata& entry,
                                                   FileTarget target,
                                                   FileKind kind)
{
  flush();
  auto job = std::make_shared<Job>();
  job->index = index;
  job->entry = &entry;
  job->target = std::move(target);
  job->kind = kind;
  queue(job);
  m_open = job;
  return job;
}

void WriterPool::add(Job& job, Piece piece)
{
  {
    const std::lock_guard lock(m_mutex);
    job.pieces.push_back(std::move(piece));
  }
  job.ready.notify_one();
}

void WriterPool::end(Job& job, bool aborted)
{
  {
    const std::lock_guard lock(m_mutex);
    job.ended = true;
    job.aborted = aborted;
  }
  job.ready.notify_one();
  if (m_open.get() == &job) {
    m_open.reset();
  }
}

void WriterPool::record(std::size_t index, Error error)
{
  const std::lock_guard lock(m_mutex);
  if (index < m_failed_index.load(std::memory_order_relaxed)) {
    m_failed_index.store(index, std::memory_order_relaxed);
    m_failure = std::move(error);
  }
}

void WriterPool::fail(std::size_t index, Error error)
{
  record(index, std::move(error));
}

Status WriterPool::finish()
{
  // A file left open by a caller that stopped early (an exception) ends
  // here, so that its writer does not wait for it forever.
  if (m_open) {
    end(*m_open, true);
  }
  if (!m_batch.empty()) {
    const std::size_t first = m_batch.front().index;
    try {
      flush();
    } catch (...) {
      // No memory left to hand the last files over: they fail in their
      // place, and the writers still end.
      record(first, error_of(std::current_exception()));
      m_batch.clear();
      m_batch_bytes = 0;
    }
  }
  {
    const std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_queued.notify_all();
  for (std::thread& thread : m_threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  m_threads.clear();
  const std::lock_guard lock(m_mutex);
  if (m_failure) {
    return std::unexpected(*m_failure);
  }
  return {};
}

void WriterPool::work()
{
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(m_mutex);
      m_queued.wait(lock, [&] { return !m_queue.empty() || m_closing; });
      if (m_queue.empty()) {
        return;
      }
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    const std::size_t files = std::max<std::size_t>(job->batch.size(), 1);
    try {
      run(*job);
    } catch (...) {
      // Out of memory, most likely: the file fails, its pieces are dropped.
      record(job->batch.empty() ? job->index : job->batch.front().index,
             error_of(std::current_exception()));
      for (WholeFile& file : job->batch) {
        if (file.bytes.data) {
          give_back(std::move(file.bytes));
        }
      }
      job->batch.clear();
      while (std::optional<Piece> piece = next_piece(*job)) {
        give_back(std::move(*piece));
      }
    }
    {
      const std::lock_guard lock(m_mutex);
      m_files -= files;
    }
    m_room.notify_all();
  }
}

std::optional<Piece> WriterPool::next_piece(Job& job)
{
  std::unique_lock lock(m_mutex);
  job.ready.wait(lock, [&] { return !job.pieces.empty() || job.ended; });
  if (job.pieces.empty()) {
    return std::nullopt;
  }
  Piece piece = std::move(job.pieces.front());
  job.pieces.pop_front();
  return piece;
}

void WriterPool::run(Job& job)
{
  // A file after the first failure is not begun: the extraction ends there.
  for (WholeFile& file : job.batch) {
    if (!failed_before(file.index)) {
      if (Status written = write_whole(file); !written) {
        record(file.index, std::move(written).error());
      }
    }
    give_back(std::move(file.bytes));
  }
  if (!job.batch.empty()) {
    return;
  }
  Status written;
  if (!failed_before(job.index)) {
    written = write_streamed(job);
  }
  // Whatever the writer did not take is released unwritten.
  while (std::optional<Piece> piece = next_piece(job)) {
    give_back(std::move(*piece));
  }
  if (!written) {
    record(job.index, std::move(written).error());
  }
}

Status WriterPool::write_whole(WholeFile& file)
{
  const format::FileMetadata& entry = *file.entry;
  const std::span<std::byte> data = file.bytes.bytes();
  if (file.kind == FileKind::FilteredHeld) {
    engine::x86_filter_decode(data);
    if (util::Blake3::hash(data) != entry.blake3_hash) {
      return std::unexpected(checksum_failed(entry.relative_path));
    }
  }
  TRY_ASSIGN(platform::File out, m_mark.create(file.target));
  TRY(out.write_all(data));
  // After a failure of the payload, what arrived stays as it is.
  if (file.kind == FileKind::Plain && !file.aborted &&
      util::Blake3::hash(data) != entry.blake3_hash) {
    return std::unexpected(checksum_failed(entry.relative_path));
  }
  return {};
}

namespace {

// Hands each piece's bytes to `use` and gives the piece back, until the
// file ends.
template<class Next, class GiveBack, class Use>
Status each_piece(Next next, GiveBack give_back, Use use)
{
  while (std::optional<Piece> piece = next()) {
    const Status used = use(piece->bytes());
    give_back(std::move(*piece));
    TRY(used);
  }
  return {};
}

} // namespace

Status WriterPool::write_streamed(Job& job)
{
  const format::FileMetadata& entry = *job.entry;
  const auto next = [&] { return next_piece(job); };
  const auto done = [&](Piece piece) { give_back(std::move(piece)); };

  if (job.kind == FileKind::Plain) {
    TRY_ASSIGN(platform::File file, m_mark.create(job.target));
    util::Blake3 hasher;
    TRY(each_piece(next, done, [&](std::span<const std::byte> bytes) {
      hasher.update(bytes);
      return file.write_all(bytes);
    }));
    // After a failure of the payload, what arrived stays as it is.
    if (!job.aborted && hasher.finalize() != entry.blake3_hash) {
      return std::unexpected(checksum_failed(entry.relative_path));
    }
    return {};
  }

  X86StreamDecoder filter;
  util::Blake3 hasher;
  if (job.target.discards()) {
    // Nothing to write: decoded and proven only.
    TRY(each_piece(next, done, [&](std::span<const std::byte> bytes) -> Status {
      hasher.update(filter.decode(bytes));
      return {};
    }));
    if (!job.aborted) {
      hasher.update(filter.finish());
      if (hasher.finalize() != entry.blake3_hash) {
        return std::unexpected(checksum_failed(entry.relative_path));
      }
    }
    return {};
  }
  const platform::Folder& folder = *job.target.folder;
  TRY_ASSIGN(platform::Folder::UniqueFile partial, folder.create_unique_file(PARTIAL_PREFIX));
  const auto emit = [&](std::span<const std::byte> decoded) {
    hasher.update(decoded);
    return partial.file.write_all(decoded);
  };
  // The new file is marked before it takes the target's place: the rename
  // carries its streams along.
  Status status = m_mark.apply(folder, partial.name);
  if (status) {
    status = each_piece(
      next, done, [&](std::span<const std::byte> bytes) { return emit(filter.decode(bytes)); });
  }
  if (status && !job.aborted) {
    status = emit(filter.finish());
    if (status && hasher.finalize() != entry.blake3_hash) {
      status = std::unexpected(checksum_failed(entry.relative_path));
    }
  }
  const Result<platform::FileIdentity> made = partial.file.identity();
  partial.file.close();
  if (status && !job.aborted) {
    status =
      made ? job.target.replace_with(partial.name, *made) : Status(std::unexpected(made.error()));
  }
  if (!status || job.aborted) {
    (void)folder.remove_file(partial.name);
  }
  return status;
}

} // namespace brv::extract
