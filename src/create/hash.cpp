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
#include <util/ordered_work.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brv::create {

namespace {

using Next = util::OrderedWork::Next;

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;
constexpr std::size_t CHUNK_SIZE = 512 * 1024;
constexpr unsigned MAX_THREADS = 8;
// Files queued before they are handed to the threads: waking a thread costs
// the queuing thread more than queuing many files.
constexpr std::size_t WAKE_BATCH = 256;

// One file: opened, then read in pieces of up to 1 MiB, each hashed in
// chunks of up to 512 KiB whose end is handed to the owner as progress. The
// first two bytes also tell whether the file starts with "MZ". A failure is
// the file's own, for the owner to report in archive order; it stops
// nothing else.
class HashItem final : public util::OrderedWork::Item
{
public:
  HashItem(util::OrderedWork& work,
           std::vector<std::vector<std::byte>>& buffers,
           std::string_view source,
           const platform::FileIdentity& walked)
    : m_work(work)
    , m_buffers(buffers)
    , m_source(source)
    , m_walked(walked)
  {
  }

  // Published under the work's lock.
  std::uint64_t hashed = 0;
  // Final once the work has ended.
  HashPool::Outcome outcome{ util::Digest{}, false, false };

  Result<Next> work(std::size_t worker) override
  {
    Result<Next> next = Next::Done;
    try {
      next = piece(m_buffers[worker]);
    } catch (...) {
      // Out of memory, most likely: this file fails, in its place in order.
      next = std::unexpected(error_of(std::current_exception()));
    }
    if (next && *next == Next::More) {
      return next;
    }
    // Done: the file is closed now, not when the owner takes the digest.
    m_file.reset();
    m_hasher.reset();
    if (!next) {
      outcome.digest = std::unexpected(std::move(next).error());
    }
    return Next::Done;
  }

private:
  Result<Next> piece(std::vector<std::byte>& buffer)
  {
    if (!m_file) {
      TRY_ASSIGN(std::optional<platform::File> opened, open_input(m_source, m_walked));
      if (!opened) {
        outcome.changed = true;
        return Next::Done;
      }
      m_file = std::move(opened);
      m_hasher = std::make_unique<util::Blake3>();
    }
    buffer.resize(READ_BUFFER_SIZE);
    // Reads until the buffer is full or the file ends, so that a file
    // smaller than the buffer takes one piece.
    std::size_t n = 0;
    bool ended = false;
    while (n < buffer.size() && !ended) {
      TRY_ASSIGN(const std::size_t got, m_file->read(std::span(buffer).subspan(n)));
      n += got;
      ended = got == 0;
    }
    for (std::size_t i = 0; m_head_size < m_head.size() && i < n; ++i) {
      m_head[m_head_size++] = buffer[i];
    }
    for (std::size_t offset = 0; offset < n; offset += CHUNK_SIZE) {
      const std::size_t size = std::min(CHUNK_SIZE, n - offset);
      m_hasher->update(std::span(buffer).subspan(offset, size));
      m_work.publish(*this, [&] { hashed += size; });
    }
    if (!ended) {
      return Next::More;
    }
    outcome.digest = m_hasher->finalize();
    outcome.starts_with_mz =
      m_head_size == 2 && m_head[0] == std::byte{ 'M' } && m_head[1] == std::byte{ 'Z' };
    return Next::Done;
  }

  util::OrderedWork& m_work;
  std::vector<std::vector<std::byte>>& m_buffers; // one per worker
  std::string m_source;                           // as UTF-8 text
  platform::FileIdentity m_walked;
  std::optional<platform::File> m_file;
  // Only while the file is hashed: the hasher's state is about 2 KiB, and
  // the walk queues every file of the tree.
  std::unique_ptr<util::Blake3> m_hasher;
  std::array<std::byte, 2> m_head{};
  std::size_t m_head_size = 0;
};

} // namespace

struct HashPool::State
{
  explicit State(unsigned threads)
    : buffers(threads + 1)
    , work({ .threads = threads })
  {
  }

  // A read buffer for each worker, allocated with its first file, where a
  // failure is that file's.
  std::vector<std::vector<std::byte>> buffers;
  util::OrderedWork work;

  // The owner's own: the files by ticket, until taken, and the files not
  // yet handed to the threads. Paths are allocated and freed on the owner's
  // thread only, so that the threads never contend for the owner's memory.
  std::deque<HashItem*> items;
  std::size_t taken = 0; // tickets before it are gone from `items`
  std::vector<std::unique_ptr<util::OrderedWork::Item>> queued;

  void publish() { work.add_all(queued); }
};

HashPool::HashPool(unsigned threads)
  : m_state(std::make_unique<State>(
      threads == 0 ? hash_threads_for(platform::usable_processor_count()) : threads))
{
  m_state->queued.reserve(WAKE_BATCH);
}

HashPool::~HashPool() = default;

std::size_t HashPool::add(std::string_view source, const platform::FileIdentity& walked)
{
  State& s = *m_state;
  const std::size_t ticket = s.taken + s.items.size();
  auto item = std::make_unique<HashItem>(s.work, s.buffers, source, walked);
  s.items.push_back(item.get());
  s.queued.push_back(std::move(item));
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
  HashItem& item = *s.items[ticket - s.taken];
  // The chunks are counted as a reader taking 512 KiB at a time would see
  // them: at every multiple of 512 KiB, and at the end of the file.
  std::uint64_t counted = 0;
  for (;;) {
    std::uint64_t hashed = 0;
    const Result<util::OrderedWork::Waited> waited = s.work.wait_for(ticket, [&] {
      hashed = item.hashed;
      return hashed >= (counted / CHUNK_SIZE + 1) * CHUNK_SIZE;
    });
    const bool finished = !waited || *waited == util::OrderedWork::Waited::Ended;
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
    if (finished) {
      break;
    }
  }
  Outcome outcome = std::move(item.outcome);
  s.items[ticket - s.taken] = nullptr;
  while (!s.items.empty() && s.items.front() == nullptr) {
    s.items.pop_front();
    ++s.taken;
  }
  s.work.retire(ticket);
  return outcome;
}

unsigned hash_threads_for(std::uint32_t processors)
{
  return processors == 0 ? 4 : std::clamp(processors, 1u, MAX_THREADS);
}

Result<std::vector<format::FileMetadata>> hash_records(const std::vector<InputEntry>& entries,
                                                       HashPool& pool,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock,
                                                       FirstDigests* digests)
{
  // A pass that ends before the last entry tells the reader of the digests.
  struct Abandon
  {
    FirstDigests* digests;
    ~Abandon()
    {
      if (digests) {
        digests->abandon();
      }
    }
  } abandon{ digests };
  std::optional<console::JsonProgress> progress;
  if (json_progress) {
    progress.emplace(console::ProgressAction::Hash, console::HASH_INTERVAL, total, clock());
  }
  std::vector<format::FileMetadata> records;
  records.reserve(entries.size());
  std::uint64_t done = 0;
  for (const InputEntry& entry : entries) {
    format::FileMetadata record;
    record.relative_path = entry.relative_path;
    record.uncompressed_size = entry.uncompressed_size;
    record.is_dir = entry.is_dir;
    record.modified_timestamp = entry.modified_timestamp;
    record.filter_x86 = entry.filter_x86;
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
        record.filter_x86 = true;
      }
    }
    if (digests) {
      digests->publish(record.blake3_hash);
    }
    records.push_back(std::move(record));
  }
  abandon.digests = nullptr;
  return records;
}

Result<std::vector<format::FileMetadata>> hash_entries(std::vector<InputEntry>& entries,
                                                       HashPool& pool,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock)
{
  TRY_ASSIGN(std::vector<format::FileMetadata> records,
             hash_records(entries, pool, total, json_progress, clock));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].filter_x86 = records[i].filter_x86;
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
      entry.hash_ticket = pool.add(entry.source, entry.identity);
    }
  }
  return hash_entries(entries, pool, total, json_progress, clock);
}

} // namespace brv::create
