// The hashing pass reads every file once, before the archive exists, so that
// the whole table of contents (digests included) is known before the first
// byte is written.
//
// Files are hashed on a pool of threads, each taking the next file in list
// order, a bounded number of files ahead of the one the calling thread
// waits for. The calling thread takes the results in list order, so the
// progress lines count the chunks of one file after another as a single
// reader would, and the first failing file in list order gives the error.
#include <console/progress_line.hpp>
#include <create/hash.hpp>
#include <platform/file.hpp>
#include <platform/system.hpp>
#include <util/blake3.hpp>
#include <util/threads.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace brv::create {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;
constexpr std::size_t CHUNK_SIZE = 512 * 1024;
constexpr std::size_t FILES_AHEAD = 4096;
constexpr unsigned MAX_THREADS = 8;

struct HashSlot
{
  std::deque<std::size_t> chunks; // sizes of the chunks hashed and not yet counted
  bool finished = false;
  bool starts_with_mz = false;
  util::Digest digest{};
  std::optional<Error> error;
};

class HashPool
{
public:
  HashPool(const std::vector<InputEntry>& entries, std::vector<std::size_t> files, unsigned threads)
    : m_entries(entries)
    , m_files(std::move(files))
  {
    // The BLAKE3 library detects the processor's features on first use and
    // caches them without synchronisation: detect them here, before any
    // thread hashes.
    (void)util::Blake3::hash({});
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_files.size()));
    util::start_threads(m_threads, threads, [this] { work(); });
  }
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  ~HashPool()
  {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake_workers.notify_all();
    for (std::thread& thread : m_threads) {
      thread.join();
    }
  }

  // Waits for the file at `position` (the next one in order), calling
  // `chunk` with the size of each chunk as it is hashed; then returns the
  // finished slot's outcome and frees the slot.
  template<class OnChunk>
  HashSlot take(std::size_t position, OnChunk&& chunk)
  {
    HashSlot& slot = m_ring[position % FILES_AHEAD];
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake_owner.wait(lock, [&] { return !slot.chunks.empty() || slot.finished; });
      std::deque<std::size_t> chunks;
      chunks.swap(slot.chunks);
      const bool finished = slot.finished;
      lock.unlock();
      for (std::size_t size : chunks) {
        chunk(size);
      }
      lock.lock();
      if (finished && slot.chunks.empty()) {
        break;
      }
    }
    HashSlot outcome = std::move(slot);
    slot = HashSlot{};
    ++m_current;
    lock.unlock();
    m_wake_workers.notify_one(); // one more slot to claim
    return outcome;
  }

private:
  void work()
  {
    std::vector<std::byte> buffer; // allocated with the first file, where a failure is that file's
    for (;;) {
      std::size_t position = 0;
      {
        std::unique_lock lock(m_mutex);
        m_wake_workers.wait(lock, [&] {
          return m_stopping || m_next >= m_files.size() || m_next < m_current + FILES_AHEAD;
        });
        if (m_stopping || m_next >= m_files.size()) {
          return;
        }
        position = m_next++;
      }
      HashSlot& slot = m_ring[position % FILES_AHEAD];
      Status status;
      try {
        buffer.resize(READ_BUFFER_SIZE);
        status = hash_file(m_entries[m_files[position]], slot, buffer);
      } catch (...) {
        // Out of memory, most likely: this file fails, in its place in order.
        status = std::unexpected(error_of(std::current_exception()));
      }
      {
        std::lock_guard lock(m_mutex);
        slot.finished = true;
        if (!status) {
          slot.error = std::move(status).error();
        }
      }
      m_wake_owner.notify_one();
    }
  }

  // Reads the file in pieces of up to 1 MiB and hashes each piece in chunks
  // of up to 512 KiB, as a 1 MiB buffered reader read 512 KiB at a time
  // would. The first two bytes also tell whether the file starts with "MZ".
  Status hash_file(const InputEntry& entry, HashSlot& slot, std::vector<std::byte>& buffer)
  {
    TRY_ASSIGN(platform::File file, platform::File::open_read(entry.source_path));
    util::Blake3 hasher;
    std::array<std::byte, 2> head{};
    std::size_t head_size = 0;
    for (;;) {
      TRY_ASSIGN(const std::size_t n, file.read(buffer));
      if (n == 0) {
        break;
      }
      for (std::size_t i = 0; head_size < head.size() && i < n; ++i) {
        head[head_size++] = buffer[i];
      }
      for (std::size_t offset = 0; offset < n; offset += CHUNK_SIZE) {
        const std::span<const std::byte> chunk =
          std::span(buffer).subspan(offset, std::min(CHUNK_SIZE, n - offset));
        hasher.update(chunk);
        {
          std::lock_guard lock(m_mutex);
          if (m_stopping) {
            return {};
          }
          slot.chunks.push_back(chunk.size());
        }
        m_wake_owner.notify_one();
      }
    }
    const util::Digest digest = hasher.finalize();
    std::lock_guard lock(m_mutex);
    slot.digest = digest;
    slot.starts_with_mz =
      head_size == 2 && head[0] == std::byte{ 'M' } && head[1] == std::byte{ 'Z' };
    return {};
  }

  const std::vector<InputEntry>& m_entries;
  const std::vector<std::size_t> m_files;
  std::vector<HashSlot> m_ring = std::vector<HashSlot>(FILES_AHEAD);
  std::mutex m_mutex;
  std::condition_variable m_wake_workers;
  std::condition_variable m_wake_owner;
  std::size_t m_next = 0;
  std::size_t m_current = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

} // namespace

unsigned hash_threads_for(std::uint32_t processors)
{
  return processors == 0 ? 4 : std::clamp(processors, 1u, MAX_THREADS);
}

Result<std::vector<format::FileMetadata>> hash_entries(std::vector<InputEntry>& entries,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock,
                                                       unsigned threads)
{
  std::optional<console::JsonProgress> progress;
  if (json_progress) {
    progress.emplace(console::ProgressAction::Hash, console::HASH_INTERVAL, total, clock());
  }
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_dir) {
      files.push_back(i);
    }
  }
  if (threads == 0) {
    threads = hash_threads_for(platform::usable_processor_count());
  }
  HashPool pool(entries, files, threads);

  std::vector<format::FileMetadata> records;
  records.reserve(entries.size());
  std::uint64_t done = 0;
  std::size_t position = 0;
  for (InputEntry& entry : entries) {
    format::FileMetadata record;
    record.relative_path = entry.relative_path;
    record.uncompressed_size = entry.uncompressed_size;
    record.is_dir = entry.is_dir;
    record.modified_timestamp = entry.modified_timestamp;
    if (!entry.is_dir) {
      HashSlot outcome = pool.take(position++, [&](std::size_t size) {
        done += size;
        if (progress) {
          progress->counted(done, entry.relative_path, clock());
        }
      });
      if (outcome.error) {
        return std::unexpected(std::move(*outcome.error));
      }
      record.blake3_hash = outcome.digest;
      if (entry.x86_if_mz && outcome.starts_with_mz) {
        entry.filter_x86 = true;
      }
    }
    record.filter_x86 = entry.filter_x86;
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace brv::create
