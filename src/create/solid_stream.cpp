// The solid stream hands the engine one file after another, with no
// separators: entry boundaries follow from the sizes in the table of
// contents alone, so every file must deliver exactly its collected size and
// the content that was hashed. A file that changed since then would make an
// archive whose table of contents lies about the payload, so the stream
// counts and hashes every file again as it goes and fails instead.
//
// Reading, hashing and filtering happen on reader threads, a few files ahead
// of the codec, so that the thread feeding the codec only copies bytes. The
// readers claim files in entry order and fill one slot per file with
// buffers; the consumer takes the slots in the same order. Buffers are
// bounded by a byte budget; the file the consumer waits for may always get
// a few more, so a reader of a later file can never starve it. Files
// flagged for the x86 filter (at most 16 MiB, decided before) are read
// whole and transformed in memory, since the filter walks the entire file
// from offset 0.
#include <console/progress_sink.hpp>
#include <create/input_file.hpp>
#include <create/solid_stream.hpp>
#include <engine/x86_filter.hpp>
#include <platform/file.hpp>
#include <util/threads.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace brv::create {

namespace {

constexpr std::size_t BLOCK_SIZE = 1024 * 1024;
// Files claimed ahead of the one being delivered, at most.
constexpr std::size_t FILES_AHEAD = 4096;
// What the reader of the file being delivered may hold beyond the budget:
// as much as the budget, between one and four blocks.
constexpr std::uint64_t MAX_CURRENT_FILE_ALLOWANCE = 4 * BLOCK_SIZE;
// Pieces of at least this size are read into recycled 1 MiB buffers: fresh
// large allocations would come from the system each time, page by page.
constexpr std::size_t POOLED_MIN = 64 * 1024;
constexpr unsigned MAX_READERS = 8;
constexpr std::uint64_t NORMAL_BUDGET = 64ull * 1024 * 1024;
constexpr std::uint64_t LOW_MEMORY_BUDGET = 2ull * 1024 * 1024;

Error size_changed()
{
  return Error{ ErrorCategory::Other, "Src size is incorrect" };
}

struct Block
{
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;     // content bytes
  std::uint64_t charge = 0; // bytes counted against the budget
};

struct Slot
{
  std::deque<Block> blocks;
  std::uint64_t queued = 0; // charge of the blocks reserved and not yet delivered
  bool finished = false;
  std::optional<Error> error;
};

// Reads until `buffer` is full or the file ends; returns the bytes read.
Result<std::size_t> read_fully(platform::File& file, std::span<std::byte> buffer)
{
  std::size_t used = 0;
  while (used < buffer.size()) {
    TRY_ASSIGN(const std::size_t n, file.read(buffer.subspan(used)));
    if (n == 0) {
      break;
    }
    used += n;
  }
  return used;
}

// Whether the file has bytes beyond those read already.
Result<bool> has_more(platform::File& file)
{
  std::array<std::byte, 1> probe{};
  TRY_ASSIGN(const std::size_t n, file.read(probe));
  return n > 0;
}

} // namespace

ReadAhead read_ahead_for(bool low_memory, std::uint32_t processors)
{
  if (low_memory) {
    return { 1, LOW_MEMORY_BUDGET };
  }
  // Reading from the page cache and hashing cost about as much as a codec
  // worker's share of the work at the fast levels.
  const unsigned readers = processors == 0 ? 4 : std::clamp(processors / 2, 2u, MAX_READERS);
  return { readers, NORMAL_BUDGET };
}

struct SolidInputStream::State
{
  // Fixed after construction.
  std::vector<InputEntry> entries;
  std::vector<util::Digest> digests;
  std::vector<std::size_t> files; // entry indices of the files, in order
  std::uint64_t total = 0;
  ReadAhead limits;
  std::uint64_t allowance = 0;

  // Shared with the readers, under `mutex`.
  std::mutex mutex;
  // Readers wait for a slot to claim (`room_wake`) or for budget. Each
  // reader waiting for budget has its own wake-up, and only those whose
  // request now fits are woken, so that a released buffer does not wake
  // every reader.
  std::condition_variable room_wake;
  struct BudgetWaiter
  {
    std::size_t position;
    std::uint64_t bytes;
    std::condition_variable wake;
  };
  std::vector<BudgetWaiter*> budget_waiters;
  std::condition_variable consumer_wake;
  std::vector<Slot> ring = std::vector<Slot>(FILES_AHEAD);
  std::size_t next_claim = 0; // position in `files` of the next file to read
  std::size_t current = 0;    // position in `files` of the file being delivered
  std::uint64_t used = 0;     // budget in use
  std::vector<std::unique_ptr<std::byte[]>> spare; // recycled BLOCK_SIZE buffers
  bool stopping = false;
  std::vector<std::thread> readers;

  // The consumer's own.
  Block delivering;
  std::size_t block_pos = 0;
  bool current_started = false; // a byte of the current file was delivered
  std::uint64_t delivered = 0;

  // Progress, on the consumer's thread.
  console::ProgressSink progress;
  // Where each delivered non-empty file starts in the stream, oldest first;
  // only files that may still hold the next consumed byte are kept.
  std::deque<std::pair<std::uint64_t, std::size_t>> starts;

  Slot& slot(std::size_t position) { return ring[position % FILES_AHEAD]; }

  // Reserves `bytes` of budget for the file at `position` and returns a
  // buffer of that size; empty when the stream is being torn down. A
  // reservation of BLOCK_SIZE reuses a spare buffer when there is one.
  std::unique_ptr<std::byte[]> acquire(std::size_t position, std::uint64_t bytes)
  {
    std::unique_lock lock(mutex);
    Slot& s = slot(position);
    const auto granted = [&] {
      return stopping || used + bytes <= limits.budget ||
             (position == current && s.queued < allowance);
    };
    if (!granted()) {
      BudgetWaiter waiter{ position, bytes, {} };
      budget_waiters.push_back(&waiter);
      waiter.wake.wait(lock, granted);
      std::erase(budget_waiters, &waiter);
    }
    if (stopping) {
      return nullptr;
    }
    used += bytes;
    s.queued += bytes;
    if (bytes == BLOCK_SIZE && !spare.empty()) {
      std::unique_ptr<std::byte[]> buffer = std::move(spare.back());
      spare.pop_back();
      return buffer;
    }
    lock.unlock();
    return std::make_unique_for_overwrite<std::byte[]>(
      static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1)));
  }

  void release_locked(std::size_t position, std::uint64_t bytes)
  {
    used -= bytes;
    slot(position).queued -= bytes;
    wake_budget_waiters_locked();
  }

  // Wakes the waiting readers whose requests fit now, as far as the budget
  // goes, and the reader of the current file, which may always go on.
  void wake_budget_waiters_locked()
  {
    std::uint64_t granted = used;
    for (BudgetWaiter* waiter : budget_waiters) {
      if (waiter->position == current || granted + waiter->bytes <= limits.budget) {
        granted += waiter->bytes;
        waiter->wake.notify_one();
      }
    }
  }

  void release(std::size_t position, std::uint64_t bytes)
  {
    std::lock_guard lock(mutex);
    release_locked(position, bytes);
  }

  void push(std::size_t position, Block block)
  {
    {
      std::lock_guard lock(mutex);
      slot(position).blocks.push_back(std::move(block));
    }
    consumer_wake.notify_one();
  }

  // Reads, checks and (when flagged) filters one file into its slot.
  Status read_file(std::size_t position)
  {
    const std::size_t index = files[position];
    const InputEntry& entry = entries[index];
    TRY_ASSIGN(std::optional<platform::File> opened, open_input(entry.source_path, entry.identity));
    if (!opened) {
      return std::unexpected(input_changed(entry.relative_path));
    }
    platform::File& file = *opened;
    if (entry.filter_x86) {
      return read_filtered(position, file, entry);
    }
    util::Blake3 hasher;
    std::uint64_t remaining = entry.uncompressed_size;
    while (remaining > 0) {
      const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_SIZE, remaining));
      const std::size_t charge = want >= POOLED_MIN ? BLOCK_SIZE : want;
      Block block{ acquire(position, charge), 0, charge };
      if (!block.data) {
        return {};
      }
      Result<std::size_t> n = read_fully(file, std::span(block.data.get(), want));
      if (!n || *n == 0) {
        release(position, charge);
        if (!n) {
          return std::unexpected(std::move(n).error());
        }
        return std::unexpected(size_changed());
      }
      block.size = *n;
      hasher.update(std::span(block.data.get(), block.size));
      push(position, std::move(block));
      if (*n < want) {
        return std::unexpected(size_changed()); // the file shrank
      }
      remaining -= *n;
    }
    TRY_ASSIGN(const bool grew, has_more(file));
    if (grew) {
      return std::unexpected(size_changed());
    }
    if (hasher.finalize() != digests[index]) {
      return std::unexpected(input_changed(entry.relative_path));
    }
    return {};
  }

  Status read_filtered(std::size_t position, platform::File& file, const InputEntry& entry)
  {
    const std::size_t size = static_cast<std::size_t>(entry.uncompressed_size);
    Block block{ acquire(position, size), size, size };
    if (!block.data) {
      return {};
    }
    const std::span<std::byte> data(block.data.get(), size);
    Result<std::size_t> n = read_fully(file, data);
    Result<bool> grew = n && *n == size ? has_more(file) : Result<bool>(false);
    if (!n || !grew) {
      release(position, size);
      return std::unexpected(!n ? std::move(n).error() : std::move(grew).error());
    }
    if (*n != size || *grew) {
      release(position, size);
      return std::unexpected(size_changed());
    }
    if (util::Blake3::hash(data) != digests[files[position]]) {
      release(position, size);
      return std::unexpected(input_changed(entry.relative_path));
    }
    engine::x86_filter_encode(data);
    if (size > 0) {
      push(position, std::move(block));
    } else {
      release(position, size);
    }
    return {};
  }

  void reader_loop()
  {
    for (;;) {
      std::size_t position = 0;
      {
        std::unique_lock lock(mutex);
        room_wake.wait(lock, [&] {
          return stopping || next_claim >= files.size() || next_claim < current + FILES_AHEAD;
        });
        if (stopping || next_claim >= files.size()) {
          return;
        }
        position = next_claim++;
      }
      Status status;
      try {
        status = read_file(position);
      } catch (...) {
        // Out of memory, most likely: this file fails, in its place in order.
        status = std::unexpected(error_of(std::current_exception()));
      }
      {
        std::lock_guard lock(mutex);
        Slot& s = slot(position);
        s.finished = true;
        if (!status) {
          s.error = std::move(status).error();
        }
      }
      consumer_wake.notify_one();
    }
  }

  void start()
  {
    const unsigned count =
      static_cast<unsigned>(std::min<std::size_t>(std::max(limits.readers, 1u), files.size()));
    util::start_threads(readers, count, [this] { reader_loop(); });
  }

  void stop()
  {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (BudgetWaiter* waiter : budget_waiters) {
        waiter->wake.notify_one();
      }
    }
    room_wake.notify_all();
    for (std::thread& reader : readers) {
      reader.join();
    }
    readers.clear();
  }

  Result<bool> next_block();

  // Gives back the block just delivered.
  void finish_block()
  {
    {
      std::lock_guard lock(mutex);
      if (delivering.charge == BLOCK_SIZE) {
        spare.push_back(std::move(delivering.data));
      }
      release_locked(current, delivering.charge);
    }
    delivering = Block{};
    block_pos = 0;
  }
};

SolidInputStream::SolidInputStream(std::vector<InputEntry> entries,
                                   std::vector<util::Digest> digests,
                                   console::ProgressBar* bar,
                                   bool json_progress,
                                   std::uint64_t total,
                                   ProgressClock clock,
                                   ReadAhead read_ahead)
  : m_state(std::make_unique<State>())
{
  State& s = *m_state;
  s.entries = std::move(entries);
  s.digests = std::move(digests);
  s.digests.resize(s.entries.size());
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    if (!s.entries[i].is_dir) {
      s.files.push_back(i);
    }
  }
  s.total = total;
  s.limits = read_ahead;
  s.allowance =
    std::clamp<std::uint64_t>(read_ahead.budget, BLOCK_SIZE, MAX_CURRENT_FILE_ALLOWANCE);
  s.progress = console::ProgressSink(console::ProgressAction::Compress, total, bar, json_progress,
                                     std::move(clock));
}

SolidInputStream::~SolidInputStream()
{
  m_state->stop();
}

// Makes the next bytes of the current block ready; false at the end of the
// stream. A block delivered whole goes back to the readers only here, so that
// lent bytes stay valid until the next call.
Result<bool> SolidInputStream::State::next_block()
{
  if (delivering.data && block_pos == delivering.size) {
    finish_block();
  }
  if (readers.empty() && current < files.size()) {
    start();
  }
  for (;;) {
    if (block_pos < delivering.size) {
      if (!current_started) {
        current_started = true;
        starts.emplace_back(delivered, files[current]);
      }
      return true;
    }
    if (current >= files.size()) {
      if (delivered != total) {
        return std::unexpected(size_changed());
      }
      return false;
    }
    std::unique_lock lock(mutex);
    Slot& s = slot(current);
    consumer_wake.wait(lock, [&] { return !s.blocks.empty() || s.finished; });
    if (!s.blocks.empty()) {
      delivering = std::move(s.blocks.front());
      block_pos = 0;
      s.blocks.pop_front();
      continue;
    }
    if (s.error) {
      return std::unexpected(*s.error);
    }
    s = Slot{};
    ++current;
    current_started = false;
    // The new current file may use budget beyond the limit; and there is
    // one more slot to claim.
    wake_budget_waiters_locked();
    lock.unlock();
    room_wake.notify_one();
  }
}

Result<std::size_t> SolidInputStream::read(std::span<std::byte> buffer)
{
  State& s = *m_state;
  if (buffer.empty()) {
    return 0;
  }
  TRY_ASSIGN(const bool more, s.next_block());
  if (!more) {
    return 0;
  }
  const std::size_t n = std::min(buffer.size(), s.delivering.size - s.block_pos);
  std::memcpy(buffer.data(), s.delivering.data.get() + s.block_pos, n);
  s.block_pos += n;
  s.delivered += n;
  return n;
}

Result<std::span<const std::byte>> SolidInputStream::lend()
{
  State& s = *m_state;
  TRY_ASSIGN(const bool more, s.next_block());
  if (!more) {
    return std::span<const std::byte>();
  }
  const std::span<const std::byte> bytes(s.delivering.data.get() + s.block_pos,
                                         s.delivering.size - s.block_pos);
  s.block_pos = s.delivering.size;
  s.delivered += bytes.size();
  return bytes;
}

void SolidInputStream::consumed(std::uint64_t bytes)
{
  State& s = *m_state;
  const std::uint64_t done = s.progress.done();
  if (bytes <= done || s.starts.empty()) {
    return;
  }
  // The entry holding byte `bytes` - 1 is the last one starting before it.
  while (s.starts.size() > 1 && s.starts[1].first < bytes) {
    s.starts.pop_front();
  }
  s.progress.counted(bytes - done, s.entries[s.starts.front().second].relative_path);
}

} // namespace brv::create
