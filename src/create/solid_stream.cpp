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
#include <util/ordered_work.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace brv::create {

namespace {

using Next = util::OrderedWork::Next;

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

// Whether `data`, the start of a file, begins with "MZ".
bool starts_with_mz(std::span<const std::byte> data)
{
  return data.size() >= 2 && data[0] == std::byte{ 'M' } && data[1] == std::byte{ 'Z' };
}

// Whether the file, open at its start, begins with "MZ"; it is left at its
// start.
Result<bool> starts_with_mz(platform::File& file)
{
  std::array<std::byte, 2> head{};
  TRY_ASSIGN(const std::size_t n, read_fully(file, head));
  TRY(file.seek(0));
  return starts_with_mz(std::span(head).first(n));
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

// One file of the stream: opened as the walk saw it, read block by block
// (or whole, for a filtered file), hashed again and checked against the
// hashing pass, the blocks handed to the consumer as they are read.
class SolidInputStream::ReadItem final : public util::OrderedWork::Item
{
public:
  ReadItem(State& stream, std::size_t index)
    : m_stream(stream)
    , m_index(index)
  {
  }

  // Read and not yet taken by the consumer, under the work's lock.
  std::deque<Block> blocks;
  // The digest of what was read, when the hashing pass's was not known yet
  // to check it against: the consumer checks it once it is. Final once the
  // work has ended.
  std::optional<util::Digest> unchecked;

  std::uint64_t charge() const override;
  Result<Next> work(std::size_t worker) override;

private:
  // A file that may get the filter by its content, and that is larger than
  // a block: it is looked at before it is read.
  bool peeks() const;
  bool filtered() const;
  Result<Next> read_next();
  Result<Next> read_block();
  Result<Next> read_filtered();
  Result<Next> check_end();
  Status check_digest(const util::Digest& digest);

  State& m_stream;
  std::size_t m_index; // of the entry
  std::optional<platform::File> m_file;
  util::Blake3 m_hasher;
  std::uint64_t m_remaining = 0;
  bool m_starts_with_mz = false; // known once a file that peeks() is open
};

struct SolidInputStream::State
{
  // Fixed after construction.
  std::vector<InputEntry> entries;
  std::optional<FirstDigests> own_digests;
  FirstDigests* digests = nullptr;
  std::vector<std::size_t> files; // entry indices of the files, in order
  std::uint64_t total = 0;
  ReadAhead limits;
  std::uint64_t allowance = 0;

  // Recycled BLOCK_SIZE buffers, shared with the readers.
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<std::byte[]>> spare;

  // The readers, started with the first read; the items by position in
  // `files`, alive until the consumer retires them.
  std::optional<util::OrderedWork> work;
  std::vector<ReadItem*> items;

  // The consumer's own.
  std::size_t current = 0; // position in `files` of the file being delivered
  // Files read whose digest was not known yet: their entry and digest.
  std::deque<std::pair<std::size_t, util::Digest>> unchecked;
  Block delivering;
  std::size_t block_pos = 0;
  bool current_started = false; // a byte of the current file was delivered
  std::uint64_t delivered = 0;

  // Progress, on the consumer's thread.
  console::ProgressSink progress;
  // Where each delivered non-empty file starts in the stream, oldest first;
  // only files that may still hold the next consumed byte are kept.
  std::deque<std::pair<std::uint64_t, std::size_t>> starts;

  // A buffer for `bytes`, a recycled one for a whole block.
  std::unique_ptr<std::byte[]> buffer(std::uint64_t bytes)
  {
    if (bytes == BLOCK_SIZE) {
      const std::lock_guard lock(spare_mutex);
      if (!spare.empty()) {
        std::unique_ptr<std::byte[]> recycled = std::move(spare.back());
        spare.pop_back();
        return recycled;
      }
    }
    return std::make_unique_for_overwrite<std::byte[]>(
      static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1)));
  }

  void start()
  {
    work.emplace(util::OrderedWork::Limits{ .threads = std::max(limits.readers, 1u),
                                            .ahead = FILES_AHEAD,
                                            .bytes = limits.budget,
                                            .front_allowance = allowance });
    items.reserve(files.size());
    std::vector<std::unique_ptr<util::OrderedWork::Item>> all;
    all.reserve(files.size());
    for (std::size_t position = 0; position < files.size(); ++position) {
      auto item = std::make_unique<ReadItem>(*this, files[position]);
      items.push_back(item.get());
      all.push_back(std::move(item));
    }
    work->add_all(all);
  }

  Result<bool> next_block();

  // Checks the files read before whose digests are known now, or with
  // `wait`, all of them, waiting for the hashing pass.
  Status check_unchecked(bool wait)
  {
    while (!unchecked.empty()) {
      const auto& [index, digest] = unchecked.front();
      const util::Digest* first = wait ? digests->wait(index) : digests->known(index);
      if (!first) {
        if (wait) {
          // The pass failed, with an error of its own that comes first.
          return fail(ErrorCategory::Other, "The hashing pass ended early");
        }
        return {};
      }
      if (*first != digest) {
        return std::unexpected(input_changed(entries[index].relative_path));
      }
      unchecked.pop_front();
    }
    return {};
  }

  // Gives back the block just delivered.
  void finish_block()
  {
    if (delivering.charge == BLOCK_SIZE) {
      const std::lock_guard lock(spare_mutex);
      spare.push_back(std::move(delivering.data));
    }
    work->release(current, delivering.charge);
    delivering = Block{};
    block_pos = 0;
  }
};

bool SolidInputStream::ReadItem::peeks() const
{
  const InputEntry& entry = m_stream.entries[m_index];
  return entry.x86_if_mz && entry.uncompressed_size > BLOCK_SIZE;
}

bool SolidInputStream::ReadItem::filtered() const
{
  return m_stream.entries[m_index].filter_x86 || m_starts_with_mz;
}

std::uint64_t SolidInputStream::ReadItem::charge() const
{
  const InputEntry& entry = m_stream.entries[m_index];
  if (!m_file && peeks()) {
    return 0; // the first piece only opens the file and looks at its start
  }
  if (filtered()) {
    return entry.uncompressed_size; // the piece that reads it whole
  }
  if (m_file && m_remaining == 0) {
    return 0; // the checks of an empty file
  }
  const std::uint64_t want =
    std::min<std::uint64_t>(BLOCK_SIZE, m_file ? m_remaining : entry.uncompressed_size);
  return want >= POOLED_MIN ? BLOCK_SIZE : want;
}

Result<Next> SolidInputStream::ReadItem::work(std::size_t /*worker*/)
{
  Result<Next> next = read_next();
  if (!next || *next == Next::Done) {
    // Closed as soon as it is read, not when the consumer gets to it.
    m_file.reset();
  }
  return next;
}

Result<Next> SolidInputStream::ReadItem::read_next()
{
  const InputEntry& entry = m_stream.entries[m_index];
  if (!m_file) {
    TRY_ASSIGN(std::optional<platform::File> opened, open_input(entry.source_path, entry.identity));
    if (!opened) {
      return std::unexpected(input_changed(entry.relative_path));
    }
    m_file = std::move(opened);
    m_remaining = entry.uncompressed_size;
    if (peeks()) {
      TRY_ASSIGN(m_starts_with_mz, starts_with_mz(*m_file));
      return Next::More;
    }
  }
  if (filtered()) {
    return read_filtered();
  }
  return m_remaining > 0 ? read_block() : check_end();
}

// Reads the next block, charged before as charge() told.
Result<Next> SolidInputStream::ReadItem::read_block()
{
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_SIZE, m_remaining));
  const std::uint64_t charge = want >= POOLED_MIN ? BLOCK_SIZE : want;
  Block block{ m_stream.buffer(charge), 0, charge };
  TRY_ASSIGN(const std::size_t n, read_fully(*m_file, std::span(block.data.get(), want)));
  if (n == 0) {
    return std::unexpected(size_changed());
  }
  block.size = n;
  const std::span<std::byte> data(block.data.get(), block.size);
  m_hasher.update(data);
  const InputEntry& entry = m_stream.entries[m_index];
  if (entry.x86_if_mz && n == entry.uncompressed_size && starts_with_mz(data)) {
    // The whole file, which its content flags for the filter: checked
    // before it is transformed, as a file flagged before is.
    m_remaining = 0;
    TRY(check_end());
    engine::x86_filter_encode(data);
    m_stream.work->publish(*this, [&] { blocks.push_back(std::move(block)); });
    return Next::Done;
  }
  m_stream.work->publish(*this, [&] { blocks.push_back(std::move(block)); });
  if (n < want) {
    return std::unexpected(size_changed()); // the file shrank
  }
  m_remaining -= n;
  // The last block ends the file's checks too, in the same piece.
  return m_remaining > 0 ? Next::More : check_end();
}

Result<Next> SolidInputStream::ReadItem::check_end()
{
  TRY_ASSIGN(const bool grew, has_more(*m_file));
  if (grew) {
    return std::unexpected(size_changed());
  }
  TRY(check_digest(m_hasher.finalize()));
  return Next::Done;
}

// Against the hashing pass's digest when it is known, else later, by the
// consumer.
Status SolidInputStream::ReadItem::check_digest(const util::Digest& digest)
{
  if (const util::Digest* first = m_stream.digests->known(m_index)) {
    if (*first != digest) {
      return std::unexpected(input_changed(m_stream.entries[m_index].relative_path));
    }
    return {};
  }
  unchecked = digest;
  return {};
}

// The whole file at once, checked, then transformed: the filter walks the
// entire file from offset 0.
Result<Next> SolidInputStream::ReadItem::read_filtered()
{
  const InputEntry& entry = m_stream.entries[m_index];
  const auto size = static_cast<std::size_t>(entry.uncompressed_size);
  Block block{ m_stream.buffer(size), size, size };
  const std::span<std::byte> data(block.data.get(), size);
  TRY_ASSIGN(const std::size_t n, read_fully(*m_file, data));
  if (n != size) {
    return std::unexpected(size_changed());
  }
  TRY_ASSIGN(const bool grew, has_more(*m_file));
  if (grew) {
    return std::unexpected(size_changed());
  }
  TRY(check_digest(util::Blake3::hash(data)));
  engine::x86_filter_encode(data);
  if (size > 0) {
    m_stream.work->publish(*this, [&] { blocks.push_back(std::move(block)); });
  }
  return Next::Done;
}

SolidInputStream::SolidInputStream(std::vector<InputEntry> entries,
                                   std::vector<util::Digest> digests,
                                   console::ProgressBar* bar,
                                   bool json_progress,
                                   std::uint64_t total,
                                   ProgressClock clock,
                                   ReadAhead read_ahead)
  : m_state(std::make_unique<State>())
{
  digests.resize(entries.size());
  FirstDigests& known = m_state->own_digests.emplace(std::move(digests));
  start(std::move(entries), known, bar, json_progress, total, std::move(clock), read_ahead);
}

SolidInputStream::SolidInputStream(std::vector<InputEntry> entries,
                                   FirstDigests& digests,
                                   console::ProgressBar* bar,
                                   bool json_progress,
                                   std::uint64_t total,
                                   ProgressClock clock,
                                   ReadAhead read_ahead)
  : m_state(std::make_unique<State>())
{
  start(std::move(entries), digests, bar, json_progress, total, std::move(clock), read_ahead);
}

void SolidInputStream::start(std::vector<InputEntry> entries,
                             FirstDigests& digests,
                             console::ProgressBar* bar,
                             bool json_progress,
                             std::uint64_t total,
                             ProgressClock clock,
                             ReadAhead read_ahead)
{
  State& s = *m_state;
  s.entries = std::move(entries);
  s.digests = &digests;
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
  // The readers end before the items and buffers they use go.
  m_state->work.reset();
}

// Makes the next bytes of the current block ready; false at the end of the
// stream. A block delivered whole goes back to the readers only here, so that
// lent bytes stay valid until the next call.
Result<bool> SolidInputStream::State::next_block()
{
  if (delivering.data && block_pos == delivering.size) {
    finish_block();
  }
  if (!work && current < files.size()) {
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
      TRY(check_unchecked(true));
      if (delivered != total) {
        return std::unexpected(size_changed());
      }
      return false;
    }
    ReadItem& item = *items[current];
    const Result<util::OrderedWork::Waited> waited = work->wait_for(current, [&] {
      if (item.blocks.empty()) {
        return false;
      }
      delivering = std::move(item.blocks.front());
      item.blocks.pop_front();
      return true;
    });
    if (!waited) {
      TRY(check_unchecked(true)); // a file before fails first
      return std::unexpected(waited.error());
    }
    if (*waited == util::OrderedWork::Waited::Taken) {
      block_pos = 0;
      continue;
    }
    if (item.unchecked) {
      unchecked.emplace_back(files[current], *item.unchecked);
    }
    TRY(check_unchecked(false));
    work->retire(current);
    ++current;
    current_started = false;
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
