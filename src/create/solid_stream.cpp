// The solid stream hands the engine one file after another, with no
// separators: entry boundaries follow from the sizes in the table of
// contents alone, so every file must deliver exactly its collected size and
// the content that was hashed. A file that changed since then would make an
// archive whose table of contents lies about the payload, so the stream
// counts and hashes every file again as it goes and fails instead.
//
// Reading, hashing and filtering happen on reader threads, a few files ahead
// of the codec, so that the thread feeding the codec only hands bytes on.
// The files are cut into runs in entry order: consecutive files of at most
// RUN_BYTES together (up to RUN_FILES of them) are one run, read one after
// another by one reader into one buffer, so that a tree of small files
// costs one hand-over per run rather than per file and the codec takes them
// in large spans; a larger file is a run of its own, read and handed over
// block by block. The consumer takes the runs in order. Buffers are bounded
// by a byte budget; the run the consumer waits for may always get a few
// more, so a reader of a later run can never starve it. Files flagged for
// the x86 filter (at most 16 MiB, decided before) are read whole and
// transformed in memory, since the filter walks the entire file from
// offset 0.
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
// A run of small files: at most this many bytes and files.
constexpr std::uint64_t RUN_BYTES = BLOCK_SIZE;
constexpr std::size_t RUN_FILES = 256;
// Runs claimed ahead of the one being delivered, at most.
constexpr std::size_t RUNS_AHEAD = 1024;
// What the reader of the run being delivered may hold beyond the budget:
// as much as the budget, between one and four blocks.
constexpr std::uint64_t MAX_CURRENT_RUN_ALLOWANCE = 4 * BLOCK_SIZE;
// Buffers of at least this size are recycled 1 MiB buffers: fresh large
// allocations would come from the system each time, page by page.
constexpr std::size_t POOLED_MIN = 64 * 1024;
constexpr unsigned MAX_READERS = 8;
constexpr std::uint64_t NORMAL_BUDGET = 32ull * 1024 * 1024;
constexpr std::uint64_t LOW_MEMORY_BUDGET = 2ull * 1024 * 1024;

Error size_changed()
{
  return Error{ ErrorCategory::Other, "Src size is incorrect" };
}

// The bytes a buffer for `content` bytes counts against the budget: a
// whole recycled block for anything from POOLED_MIN up to a block.
std::uint64_t charge_for(std::uint64_t content)
{
  return content >= POOLED_MIN && content <= BLOCK_SIZE ? BLOCK_SIZE : content;
}

struct Block
{
  std::unique_ptr<std::byte[]> data;
  std::size_t size = 0;     // content bytes
  std::uint64_t charge = 0; // bytes counted against the budget
};

// Consecutive files of the stream, by position in its list of files.
struct Run
{
  std::size_t first = 0;
  std::size_t last = 0; // one past
  std::uint64_t bytes = 0;
  // One file larger than a run, read block by block.
  bool blocks = false;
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

// One run of the stream: each file opened as the walk saw it, read, hashed
// again and checked against the hashing pass. The files of a run of small
// ones go into one buffer in one piece of work; a large file is read a
// block per piece, each block handed to the consumer as it is read.
class SolidInputStream::ReadItem final : public util::OrderedWork::Item
{
public:
  ReadItem(State& stream, Run run)
    : m_stream(stream)
    , m_run(run)
  {
  }

  // Read and not yet taken by the consumer, under the work's lock.
  std::deque<Block> blocks;

  std::uint64_t charge() const override;
  Result<Next> work(std::size_t worker) override;

  // Files read whose digest from the hashing pass was not known yet to
  // check them against, by entry, with the digest of what was read: the
  // consumer checks them once it is. Final once the work has ended.
  std::vector<std::pair<std::size_t, util::Digest>> unchecked;

private:
  Result<Next> read_run();
  Status fill_run(Block& block);
  Status read_whole(std::size_t position, platform::File& file, std::span<std::byte> data);
  Result<Next> read_next();
  Result<Next> read_block();
  Result<Next> check_end();
  Status check_digest(std::size_t position, const util::Digest& digest);
  void publish(Block block);
  // A large file that may get the filter by its content: it is looked at
  // before it is read.
  bool peeks() const;

  State& m_stream;
  Run m_run;
  // A large file's reading, between its pieces.
  std::optional<platform::File> m_file;
  util::Blake3 m_hasher;
  std::uint64_t m_remaining = 0;
  bool m_starts_with_mz = false; // a large file that peeks(), once open
};

struct SolidInputStream::State
{
  // Fixed after construction.
  std::vector<InputEntry> entries;
  std::optional<FirstDigests> own_digests;
  FirstDigests* digests = nullptr;
  std::vector<std::size_t> files; // entry indices of the files, in order
  std::vector<Run> runs;
  // Where each non-empty file starts in the stream, and its entry.
  std::vector<std::pair<std::uint64_t, std::size_t>> starts;
  std::uint64_t total = 0;
  ReadAhead limits;
  std::uint64_t allowance = 0;

  // Recycled BLOCK_SIZE buffers, shared with the readers.
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<std::byte[]>> spare;

  // The readers, started with the first read; the items by run, alive until
  // the consumer retires them.
  std::optional<util::OrderedWork> work;
  std::vector<ReadItem*> items;

  // The consumer's own.
  std::size_t current = 0; // the run being delivered
  // Files read whose digest was not known yet: their entry and digest.
  std::deque<std::pair<std::size_t, util::Digest>> unchecked;
  Block delivering;
  std::size_t block_pos = 0;
  std::uint64_t delivered = 0;
  std::size_t reading = 0; // in `starts`: the file read() delivers from

  // Progress, on the consumer's thread.
  console::ProgressSink progress;
  std::size_t progress_file = 0; // in `starts`: the file last named

  const InputEntry& entry_at(std::size_t position) const { return entries[files[position]]; }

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

  void recycle(Block& block)
  {
    if (block.charge == BLOCK_SIZE && block.data) {
      const std::lock_guard lock(spare_mutex);
      spare.push_back(std::move(block.data));
    }
  }

  void cut_runs()
  {
    std::optional<Run> open;
    const auto close = [&] {
      if (open) {
        runs.push_back(*open);
        open.reset();
      }
    };
    for (std::size_t position = 0; position < files.size(); ++position) {
      const InputEntry& entry = entry_at(position);
      const std::uint64_t size = entry.uncompressed_size;
      if (size > RUN_BYTES) {
        close();
        runs.push_back(Run{ position, position + 1, size, !entry.filter_x86 });
        continue;
      }
      if (open && (open->bytes + size > RUN_BYTES || open->last - open->first == RUN_FILES)) {
        close();
      }
      if (!open) {
        open = Run{ position, position, 0, false };
      }
      open->last = position + 1;
      open->bytes += size;
    }
    close();
  }

  void start()
  {
    work.emplace(util::OrderedWork::Limits{ .threads = std::max(limits.readers, 1u),
                                            .ahead = RUNS_AHEAD,
                                            .bytes = limits.budget,
                                            .front_allowance = allowance });
    items.reserve(runs.size());
    std::vector<std::unique_ptr<util::OrderedWork::Item>> all;
    all.reserve(runs.size());
    for (const Run& run : runs) {
      auto item = std::make_unique<ReadItem>(*this, run);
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

  // Takes over the files of a run that ended whose checks wait for their
  // digests.
  void take_unchecked(ReadItem& item)
  {
    for (const auto& file : item.unchecked) {
      unchecked.push_back(file);
    }
    item.unchecked.clear();
  }

  // Gives back the block just delivered.
  void finish_block()
  {
    recycle(delivering);
    work->release(current, delivering.charge);
    delivering = Block{};
    block_pos = 0;
  }
};

std::uint64_t SolidInputStream::ReadItem::charge() const
{
  if (!m_run.blocks) {
    return charge_for(m_run.bytes); // a run is read in one piece
  }
  if (!m_file && peeks()) {
    return 0; // the first piece only opens the file and looks at its start
  }
  if (m_starts_with_mz) {
    return m_run.bytes; // the piece that reads it whole
  }
  if (m_file && m_remaining == 0) {
    return 0; // the checks at the end
  }
  return charge_for(std::min<std::uint64_t>(BLOCK_SIZE, m_file ? m_remaining : m_run.bytes));
}

Result<Next> SolidInputStream::ReadItem::work(std::size_t /*worker*/)
{
  if (!m_run.blocks) {
    return read_run();
  }
  Result<Next> next = read_next();
  if (!next || *next == Next::Done) {
    // Closed as soon as it is read, not when the consumer gets to it.
    m_file.reset();
  }
  return next;
}

void SolidInputStream::ReadItem::publish(Block block)
{
  m_stream.work->publish(*this, [&] { blocks.push_back(std::move(block)); });
}

// The whole run, charged before as charge() told. What was read of the run
// up to a failure is handed over before it, as a file read by itself
// would have handed it over.
Result<Next> SolidInputStream::ReadItem::read_run()
{
  const std::uint64_t charge = charge_for(m_run.bytes);
  Block block{ m_stream.buffer(charge), 0, charge };
  const Status filled = fill_run(block);
  if (block.size > 0) {
    publish(std::move(block));
  } else {
    m_stream.recycle(block);
  }
  TRY(filled);
  return Next::Done;
}

Status SolidInputStream::ReadItem::fill_run(Block& block)
{
  for (std::size_t position = m_run.first; position < m_run.last; ++position) {
    // A failure before this run makes the rest of it useless.
    if (m_stream.work->failed() && m_stream.work->stopped_before(index())) {
      return {};
    }
    const InputEntry& entry = m_stream.entry_at(position);
    TRY_ASSIGN(std::optional<platform::File> file, open_input(entry.source, entry.identity));
    if (!file) {
      return std::unexpected(input_changed(entry.relative_path));
    }
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    const std::span<std::byte> data(block.data.get() + block.size, size);
    if (entry.filter_x86) {
      TRY(read_whole(position, *file, data));
      engine::x86_filter_encode(data);
      block.size += size;
      continue;
    }
    TRY_ASSIGN(const std::size_t n, read_fully(*file, data));
    block.size += n;
    if (n < size) {
      return std::unexpected(size_changed()); // the file shrank
    }
    TRY_ASSIGN(const bool grew, has_more(*file));
    if (grew) {
      return std::unexpected(size_changed());
    }
    TRY(check_digest(position, util::Blake3::hash(data)));
    if (entry.x86_if_mz && starts_with_mz(data)) {
      engine::x86_filter_encode(data); // checked before, as a whole
    }
  }
  return {};
}

// A file to be filtered, read whole and checked before the transform, which
// walks the whole file.
Status SolidInputStream::ReadItem::read_whole(std::size_t position,
                                              platform::File& file,
                                              std::span<std::byte> data)
{
  TRY_ASSIGN(const std::size_t n, read_fully(file, data));
  if (n != data.size()) {
    return std::unexpected(size_changed());
  }
  TRY_ASSIGN(const bool grew, has_more(file));
  if (grew) {
    return std::unexpected(size_changed());
  }
  return check_digest(position, util::Blake3::hash(data));
}

// Against the hashing pass's digest when it is known, else later, by the
// consumer.
Status SolidInputStream::ReadItem::check_digest(std::size_t position, const util::Digest& digest)
{
  const std::size_t index = m_stream.files[position];
  if (const util::Digest* first = m_stream.digests->known(index)) {
    if (*first != digest) {
      return std::unexpected(input_changed(m_stream.entries[index].relative_path));
    }
    return {};
  }
  unchecked.emplace_back(index, digest);
  return {};
}

bool SolidInputStream::ReadItem::peeks() const
{
  return m_run.blocks && m_stream.entry_at(m_run.first).x86_if_mz;
}

Result<Next> SolidInputStream::ReadItem::read_next()
{
  if (!m_file) {
    const InputEntry& entry = m_stream.entry_at(m_run.first);
    TRY_ASSIGN(std::optional<platform::File> opened, open_input(entry.source, entry.identity));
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
  if (m_starts_with_mz) {
    // Filtered by its content: read whole, charged before as charge() told.
    const auto size = static_cast<std::size_t>(m_run.bytes);
    Block block{ m_stream.buffer(size), size, size };
    const std::span<std::byte> data(block.data.get(), size);
    TRY(read_whole(m_run.first, *m_file, data));
    engine::x86_filter_encode(data);
    publish(std::move(block));
    return Next::Done;
  }
  return m_remaining > 0 ? read_block() : check_end();
}

// Reads the next block of a large file, charged before as charge() told.
Result<Next> SolidInputStream::ReadItem::read_block()
{
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_SIZE, m_remaining));
  const std::uint64_t charge = charge_for(want);
  Block block{ m_stream.buffer(charge), 0, charge };
  TRY_ASSIGN(const std::size_t n, read_fully(*m_file, std::span(block.data.get(), want)));
  if (n == 0) {
    m_stream.recycle(block);
    return std::unexpected(size_changed());
  }
  block.size = n;
  m_hasher.update(std::span(block.data.get(), block.size));
  publish(std::move(block));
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
  TRY(check_digest(m_run.first, m_hasher.finalize()));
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
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    if (s.entries[i].is_dir) {
      continue;
    }
    s.files.push_back(i);
    if (s.entries[i].uncompressed_size > 0) {
      s.starts.emplace_back(offset, i);
      offset += s.entries[i].uncompressed_size;
    }
  }
  s.cut_runs();
  s.total = total;
  s.limits = read_ahead;
  s.allowance = std::clamp<std::uint64_t>(read_ahead.budget, BLOCK_SIZE, MAX_CURRENT_RUN_ALLOWANCE);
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
  if (!work && current < runs.size()) {
    start();
  }
  for (;;) {
    if (block_pos < delivering.size) {
      return true;
    }
    if (current >= runs.size()) {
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
      // The run's own failure (those before it were retired whole): the
      // files read before it in the run, and in the runs before, fail
      // first.
      take_unchecked(item);
      TRY(check_unchecked(true));
      return std::unexpected(waited.error());
    }
    if (*waited == util::OrderedWork::Waited::Taken) {
      block_pos = 0;
      continue;
    }
    take_unchecked(item);
    TRY(check_unchecked(false));
    work->retire(current);
    ++current;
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
  // Up to the end of the file being delivered.
  while (s.reading + 1 < s.starts.size() && s.starts[s.reading + 1].first <= s.delivered) {
    ++s.reading;
  }
  std::size_t n = std::min(buffer.size(), s.delivering.size - s.block_pos);
  if (s.reading + 1 < s.starts.size()) {
    n = static_cast<std::size_t>(
      std::min<std::uint64_t>(n, s.starts[s.reading + 1].first - s.delivered));
  }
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

const std::vector<InputEntry>& SolidInputStream::entries() const
{
  return m_state->entries;
}

void SolidInputStream::consumed(std::uint64_t bytes)
{
  State& s = *m_state;
  const std::uint64_t done = s.progress.done();
  if (bytes <= done || s.starts.empty()) {
    return;
  }
  // The entry holding byte `bytes` - 1 is the last one starting before it.
  while (s.progress_file + 1 < s.starts.size() && s.starts[s.progress_file + 1].first < bytes) {
    ++s.progress_file;
  }
  s.progress.counted(bytes - done, s.entries[s.starts[s.progress_file].second].relative_path);
}

} // namespace brv::create
