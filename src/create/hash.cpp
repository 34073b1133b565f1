// The hashing pass reads every file once, before the archive exists, so that
// the whole table of contents (digests included) is known before the first
// byte is written.
//
// Files are hashed on a pool of threads in the order they are queued, which
// is the order the walk finds them: hashing runs while the walk goes on,
// long before the archive order is known. The calling thread takes the
// results in archive order, so the progress lines count the chunks of one
// file after another as a single reader would, and the first failing file
// in archive order gives the error. What a result holds is small (a digest
// and a byte count), so every file's may wait to be taken.
#include <console/progress_line.hpp>
#include <create/hash.hpp>
#include <create/input_file.hpp>
#include <platform/file.hpp>
#include <platform/system.hpp>
#include <util/blake3.hpp>
#include <util/threads.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace brv::create {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;
constexpr std::size_t CHUNK_SIZE = 512 * 1024;
constexpr unsigned MAX_THREADS = 8;
// Files queued before a thread is woken for them: waking a thread costs the
// queuing thread more than queuing many files. The woken thread wakes the
// next one while files remain, so the walk pays for one wake-up a batch.
constexpr std::size_t WAKE_BATCH = 256;

struct Job
{
  std::filesystem::path source;
  platform::FileIdentity walked;
  // Bytes hashed so far, raised after each chunk without the lock: the
  // owner counts them as progress, and learns of the last ones at the
  // latest when the job finishes, which happens under the lock.
  std::atomic<std::uint64_t> hashed{ 0 };
  bool claimed = false;
  bool finished = false;
  bool starts_with_mz = false;
  bool changed = false;
  util::Digest digest{};
  std::optional<Error> error;
};

} // namespace

struct HashPool::State
{
  std::mutex mutex;
  std::condition_variable wake_workers;
  std::condition_variable wake_owner;
  std::deque<Job> jobs; // by ticket; a deque keeps them in place as it grows
  std::size_t next = 0; // the next job to claim
  // Set under the lock, so that waits see it; read without it between
  // chunks.
  std::atomic<bool> stopping{ false };
  std::vector<std::thread> threads;

  // The owner's own: files queued and not yet handed to the threads. Paths
  // are allocated and freed on the owner's thread only, so that the threads
  // never contend for the owner's memory.
  std::vector<std::pair<std::filesystem::path, platform::FileIdentity>> queued;
  std::size_t added = 0; // files added, queued or handed over

  void publish()
  {
    {
      std::lock_guard lock(mutex);
      for (auto& [source, walked] : queued) {
        Job& job = jobs.emplace_back();
        job.source = std::move(source);
        job.walked = walked;
      }
    }
    queued.clear();
    wake_workers.notify_one();
  }

  void work()
  {
    std::vector<std::byte> buffer; // allocated with the first file, where a failure is that file's
    for (;;) {
      Job* job = nullptr;
      bool more = false;
      {
        std::unique_lock lock(mutex);
        wake_workers.wait(lock, [&] { return stopping || next < jobs.size(); });
        if (stopping) {
          return;
        }
        job = &claim_locked(next);
        more = next < jobs.size();
      }
      if (more) {
        wake_workers.notify_one();
      }
      run(*job, buffer);
    }
  }

  Job& claim_locked(std::size_t ticket)
  {
    Job& job = jobs[ticket];
    job.claimed = true;
    while (next < jobs.size() && jobs[next].claimed) {
      ++next;
    }
    return job;
  }

  void run(Job& job, std::vector<std::byte>& buffer)
  {
    Status status;
    try {
      buffer.resize(READ_BUFFER_SIZE);
      status = hash_file(job, buffer);
    } catch (...) {
      // Out of memory, most likely: this file fails, in its place in order.
      status = std::unexpected(error_of(std::current_exception()));
    }
    {
      std::lock_guard lock(mutex);
      job.finished = true;
      if (!status) {
        job.error = std::move(status).error();
      }
    }
    wake_owner.notify_one();
  }

  // Reads the file in pieces of up to 1 MiB and hashes them in chunks of up
  // to 512 KiB. The first two bytes also tell whether the file starts with
  // "MZ".
  Status hash_file(Job& job, std::vector<std::byte>& buffer)
  {
    TRY_ASSIGN(std::optional<platform::File> opened, open_input(job.source, job.walked));
    if (!opened) {
      std::lock_guard lock(mutex);
      job.changed = true;
      return {};
    }
    platform::File& file = *opened;
    util::Blake3 hasher;
    std::array<std::byte, 2> head{};
    std::size_t head_size = 0;
    std::uint64_t hashed = 0;
    for (;;) {
      TRY_ASSIGN(const std::size_t n, file.read(buffer));
      if (n == 0) {
        break;
      }
      for (std::size_t i = 0; head_size < head.size() && i < n; ++i) {
        head[head_size++] = buffer[i];
      }
      for (std::size_t offset = 0; offset < n; offset += CHUNK_SIZE) {
        const std::size_t size = std::min(CHUNK_SIZE, n - offset);
        hasher.update(std::span(buffer).subspan(offset, size));
        hashed += size;
        job.hashed.store(hashed, std::memory_order_relaxed);
        wake_owner.notify_one();
      }
      if (stopping.load(std::memory_order_relaxed)) {
        return {};
      }
    }
    const util::Digest digest = hasher.finalize();
    std::lock_guard lock(mutex);
    job.digest = digest;
    job.starts_with_mz =
      head_size == 2 && head[0] == std::byte{ 'M' } && head[1] == std::byte{ 'Z' };
    return {};
  }
};

HashPool::HashPool(unsigned threads)
  : m_state(std::make_unique<State>())
{
  // The BLAKE3 library detects the processor's features on first use and
  // caches them without synchronisation: detect them here, before any
  // thread hashes.
  (void)util::Blake3::hash({});
  if (threads == 0) {
    threads = hash_threads_for(platform::usable_processor_count());
  }
  State& s = *m_state;
  s.queued.reserve(WAKE_BATCH);
  util::start_threads(
    s.threads, threads, [&s] { s.work(); }, 0);
}

HashPool::~HashPool()
{
  State& s = *m_state;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.wake_workers.notify_all();
  for (std::thread& thread : s.threads) {
    thread.join();
  }
}

std::size_t HashPool::add(const std::filesystem::path& source, const platform::FileIdentity& walked)
{
  State& s = *m_state;
  const std::size_t ticket = s.added++;
  s.queued.emplace_back(source, walked);
  if (s.queued.size() >= WAKE_BATCH) {
    s.publish();
  }
  return ticket;
}

HashPool::Outcome HashPool::take(std::size_t ticket, const std::function<void(std::size_t)>& chunk)
{
  State& s = *m_state;
  if (!s.queued.empty()) {
    s.publish(); // nothing more is coming before this is taken
  }
  std::unique_lock lock(s.mutex);
  Job& job = s.jobs[ticket];
  if (!job.claimed && s.threads.empty()) {
    // No thread to hash it: the caller does.
    s.claim_locked(ticket);
    lock.unlock();
    std::vector<std::byte> buffer;
    s.run(job, buffer);
    lock.lock();
  }
  // The chunks are counted as a reader taking 512 KiB at a time would see
  // them: at every multiple of 512 KiB, and at the end of the file.
  std::uint64_t counted = 0;
  for (;;) {
    const bool finished = job.finished;
    const std::uint64_t hashed = job.hashed.load(std::memory_order_relaxed);
    lock.unlock();
    for (;;) {
      const std::uint64_t boundary = (counted / CHUNK_SIZE + 1) * CHUNK_SIZE;
      if (hashed >= boundary) {
        chunk(static_cast<std::size_t>(boundary - counted));
        counted = boundary;
      } else if (finished && hashed > counted) {
        chunk(static_cast<std::size_t>(hashed - counted));
        counted = hashed;
      } else {
        break;
      }
    }
    lock.lock();
    if (finished) {
      break;
    }
    s.wake_owner.wait(lock, [&] {
      return job.finished ||
             job.hashed.load(std::memory_order_relaxed) >= (counted / CHUNK_SIZE + 1) * CHUNK_SIZE;
    });
  }
  Outcome outcome{ job.digest, job.starts_with_mz, job.changed };
  if (job.error) {
    outcome.digest = std::unexpected(std::move(*job.error));
    job.error.reset();
  }
  job.source = std::filesystem::path();
  return outcome;
}

unsigned hash_threads_for(std::uint32_t processors)
{
  return processors == 0 ? 4 : std::clamp(processors, 1u, MAX_THREADS);
}

Result<std::vector<format::FileMetadata>> hash_entries(std::vector<InputEntry>& entries,
                                                       HashPool& pool,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock)
{
  std::optional<console::JsonProgress> progress;
  if (json_progress) {
    progress.emplace(console::ProgressAction::Hash, console::HASH_INTERVAL, total, clock());
  }
  std::vector<format::FileMetadata> records;
  records.reserve(entries.size());
  std::uint64_t done = 0;
  for (InputEntry& entry : entries) {
    format::FileMetadata record;
    record.relative_path = entry.relative_path;
    record.uncompressed_size = entry.uncompressed_size;
    record.is_dir = entry.is_dir;
    record.modified_timestamp = entry.modified_timestamp;
    if (!entry.is_dir) {
      HashPool::Outcome outcome = pool.take(entry.hash_ticket, [&](std::size_t size) {
        done += size;
        if (progress) {
          progress->counted(done, entry.relative_path, clock());
        }
      });
      if (outcome.changed) {
        return std::unexpected(input_changed(entry.relative_path));
      }
      TRY_ASSIGN(record.blake3_hash, std::move(outcome.digest));
      if (entry.x86_if_mz && outcome.starts_with_mz) {
        entry.filter_x86 = true;
      }
    }
    record.filter_x86 = entry.filter_x86;
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<format::FileMetadata>> hash_entries(std::vector<InputEntry>& entries,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock,
                                                       unsigned threads)
{
  HashPool pool(threads);
  for (InputEntry& entry : entries) {
    if (!entry.is_dir) {
      entry.hash_ticket = pool.add(entry.source_path, entry.identity);
    }
  }
  return hash_entries(entries, pool, total, json_progress, clock);
}

} // namespace brv::create
