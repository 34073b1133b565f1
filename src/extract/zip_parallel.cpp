// ZIP entries extracted by several workers, with the effects in
// central-directory order.
#include <console/style.hpp>
#include <extract/retried.hpp>
#include <extract/windows_names.hpp>
#include <extract/zip_ahead.hpp>
#include <extract/zip_decoder.hpp>
#include <extract/zip_open.hpp>
#include <extract/zip_parallel.hpp>
#include <platform/interrupt.hpp>
#include <platform/system.hpp>
#include <util/ordered_work.hpp>

#include <zip.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brv::extract {

namespace {

using Next = util::OrderedWork::Next;

constexpr std::size_t TRANSFER_SIZE = 64 * 1024;
// Decoded bytes held by all entries together, for each worker, and by one
// entry (a larger one is decoded into a partial file, which counts as this
// much; or, where it cannot be, its first part is held and the rest streams
// in its turn). How far decoding may run ahead of the effects, in batches.
constexpr std::uint64_t HELD_PER_WORKER = 6ULL << 20;
constexpr std::uint64_t HELD_LIMIT = 4ULL << 20;
constexpr std::size_t AHEAD = 4096;
// The rest of a file too large to hold is decoded on a thread beside its
// writing, in pieces of this many reads, within this many bytes.
constexpr std::size_t REST_READS = 16;
constexpr std::uint64_t REST_BUDGET = 4ULL << 20;
// A file decoded ahead into a partial file is written this much at a time.
constexpr std::size_t AHEAD_WRITE = 16 * TRANSFER_SIZE;

void warn_skipped(std::string_view name)
{
  console::print_warning(name.empty() ? std::string("Skipped unsafe entry with an empty name")
                                      : "Skipped unsafe entry: " + std::string(name));
}

// The rest of a file too large to hold, read from its reader as its
// streaming would read it (TRANSFER_SIZE at a time), a piece of reads after
// another; the caller writes them in order as they come. A failure comes
// after the reads before it.
class RestOfFile final : public util::OrderedWork::Item
{
public:
  struct Piece
  {
    std::unique_ptr<std::byte[]> bytes;
    std::vector<std::size_t> reads; // their lengths, each read at a multiple of TRANSFER_SIZE
  };

  RestOfFile(EntryReader& reader, util::OrderedWork& work)
    : m_reader(reader)
    , m_work(work)
  {
  }

  std::uint64_t charge() const override { return REST_READS * TRANSFER_SIZE; }

  Result<Next> work(std::size_t /*worker*/) override
  {
    Piece piece{ std::make_unique_for_overwrite<std::byte[]>(REST_READS * TRANSFER_SIZE), {} };
    Result<std::size_t> n = 0;
    while (piece.reads.size() < REST_READS) {
      n = m_reader.read(
        std::span(piece.bytes.get() + piece.reads.size() * TRANSFER_SIZE, TRANSFER_SIZE));
      if (!n || *n == 0) {
        break;
      }
      piece.reads.push_back(*n);
    }
    if (!piece.reads.empty()) {
      m_work.publish(*this, [&] { pieces.push_back(std::move(piece)); });
    }
    if (!n) {
      return std::unexpected(n.error());
    }
    return *n == 0 ? Next::Done : Next::More;
  }

  std::deque<Piece> pieces; // under the work's lock

private:
  EntryReader& m_reader;
  util::OrderedWork& m_work;
};

// What the entries share: the plan, the destination and the progress (both
// used by one effect at a time), the archive and which entries our own
// reader decodes, and the files decoded ahead of their turn.
struct Shared
{
  const std::vector<EntryPlan>& plans;
  const std::vector<CentralEntry>& entries;
  Destination& place;
  console::ProgressSink& progress;
  const FileMark& mark;
  SharedZip& zip;
  const std::vector<bool>& own;
  AheadFiles ahead;

  Result<std::unique_ptr<EntryDecoder>> open(std::size_t index)
  {
    return open_decoder(zip, index, entries[index], own[index]);
  }

  // Counts `bytes` for an entry, in the pieces a single reader would have
  // written.
  void count(std::uint64_t bytes, const std::string& name)
  {
    while (bytes > 0) {
      const std::uint64_t piece = std::min<std::uint64_t>(bytes, TRANSFER_SIZE);
      progress.counted(piece, name);
      bytes -= piece;
    }
  }

  // An effect's step, tried once more after withdrawing the files decoded
  // ahead (extract/retried.hpp).
  template<class Action>
  auto retried(const Action& action)
  {
    return extract::retried(ahead, action);
  }
};

// One entry. Its work opens it and decodes it beside other entries: into
// memory, a file whole or the first part of one too large to hold, whose
// rest is decoded in its turn beside its writing; or, for a file too large
// to hold that our own reader decodes, into a partial file (AheadFiles).
// Its effect, in directory order, prints its warning, makes its folder, or
// makes the folders above its file and writes it or puts the partial file
// in its place. A file whose decoding failed keeps the bytes it got, and
// then fails.
class EntryJob
{
public:
  EntryJob(Shared& shared, std::size_t index)
    : m_shared(shared)
    , m_index(index)
    , m_plan(shared.plans[index])
  {
  }

  // What the entry holds once decoded.
  std::uint64_t held_size() const
  {
    return m_plan.kind == EntryPlan::Kind::File
             ? std::min(m_shared.entries[m_index].size, HELD_LIMIT)
             : 0;
  }

  // False when the entry cannot be opened: its effect fails in its turn.
  bool work()
  {
    Result<std::unique_ptr<EntryDecoder>> decoder = m_shared.open(m_index);
    if (!decoder) {
      m_open_error = std::move(decoder).error();
      return false;
    }
    if (m_plan.kind == EntryPlan::Kind::File) {
      if (m_shared.entries[m_index].size > HELD_LIMIT && m_shared.own[m_index]) {
        decode_ahead(*decoder);
      }
      if (*decoder) {
        decode(std::move(*decoder));
      }
    }
    return true;
  }

  // Frees what the entry held, once it took effect.
  void drop()
  {
    m_held.reset();
    m_rest.reset();
    m_ahead.reset();
  }

  Status effect()
  {
    if (m_open_error) {
      return std::unexpected(*m_open_error);
    }
    if (m_plan.renamed) {
      warn_renamed(m_plan.name, m_plan.relative);
    }
    switch (m_plan.kind) {
      case EntryPlan::Kind::Skip:
        warn_skipped(m_plan.name);
        break;
      case EntryPlan::Kind::Folder:
        if (Status made =
              m_shared.retried([&] { return m_shared.place.make_folder(m_plan.relative); });
            !made) {
          return std::unexpected(entry_failure(m_plan, made.error()));
        }
        break;
      case EntryPlan::Kind::File:
        return write_file();
      case EntryPlan::Kind::Unwanted:
        break;
    }
    return {};
  }

private:
  struct Held
  {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    std::span<const std::byte> view() const { return { bytes.get(), size }; }
  };

  // Decodes the entry into memory, held to its declared size, in the
  // pieces its streaming would read; the reader of a file too large to
  // hold stays for the rest.
  void decode(std::unique_ptr<EntryDecoder> decoder)
  {
    EntryReader reader(std::move(decoder), m_shared.entries[m_index].size, m_plan.name);
    const auto size = static_cast<std::size_t>(held_size());
    const bool whole = m_shared.entries[m_index].size <= HELD_LIMIT;
    Held held{ std::make_unique_for_overwrite<std::byte[]>(size), 0 };
    while (whole || held.size < size) {
      // Past the declared size, one more read finds the end (or the fault).
      std::byte probe{};
      const std::span<std::byte> into =
        held.size < size
          ? std::span(held.bytes.get() + held.size, std::min(size - held.size, TRANSFER_SIZE))
          : std::span(&probe, 1);
      const Result<std::size_t> n = reader.read(into);
      if (!n) {
        m_decode_error = n.error();
        break;
      }
      if (*n == 0) {
        break;
      }
      held.size += *n;
    }
    if (!whole && !m_decode_error) {
      m_rest.emplace(std::move(reader));
    }
    m_held = std::move(held);
  }

  // Decodes the whole entry into a partial file, read as its streaming
  // would read it. Leaves `decoder` when no partial file can be had; takes
  // it otherwise, and when the writing does not get to the end (no room, a
  // withdrawal), the entry is decoded again in its turn.
  void decode_ahead(std::unique_ptr<EntryDecoder>& decoder)
  {
    std::shared_ptr<AheadFile> ahead = m_shared.ahead.begin();
    if (!ahead) {
      return;
    }
    EntryReader reader(std::move(decoder), m_shared.entries[m_index].size, m_plan.name);
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(AHEAD_WRITE);
    std::size_t used = 0;
    bool written = true;
    auto flush = [&] {
      written = written && ahead->file.file.write_all(std::span(buffer.get(), used)).has_value();
      ahead->size += used;
      used = 0;
    };
    for (;;) {
      const Result<std::size_t> n = reader.read(std::span(buffer.get() + used, TRANSFER_SIZE));
      if (!n) {
        m_decode_error = n.error();
        break;
      }
      if (*n == 0) {
        break;
      }
      used += *n;
      if (used + TRANSFER_SIZE > AHEAD_WRITE) {
        flush();
        if (!written || m_shared.ahead.withdrawn()) {
          break;
        }
      }
    }
    flush();
    Result<platform::FileIdentity> made = ahead->file.file.identity();
    written = written && made && ahead->file.file.close_checked();
    if (written && made) {
      ahead->made = *made;
    }
    m_shared.ahead.end();
    if (written && (m_decode_error || !m_shared.ahead.withdrawn())) {
      m_ahead = std::move(ahead);
    } else {
      // The room it took goes back at once.
      if (m_shared.ahead.take(ahead)) {
        ahead->remove();
      }
      m_decode_error.reset();
      m_redo = true;
    }
  }

  Status write_file()
  {
    if (m_ahead) {
      std::shared_ptr<AheadFile> ahead = std::move(m_ahead);
      if (m_shared.ahead.take(ahead)) {
        return place(*ahead);
      }
      m_redo = true;
    }
    if (m_redo) {
      return decode_again(nullptr);
    }
    return write_decoded(nullptr);
  }

  // Writes what decode() got, to the target `found` when there is one.
  Status write_decoded(const FileTarget* found)
  {
    return m_decode_error || m_rest ? stream(found) : write_held(found);
  }

  // Decodes the entry again, here, as if for the first time, and writes it.
  Status decode_again(const FileTarget* found)
  {
    m_redo = false;
    m_decode_error.reset();
    Result<std::unique_ptr<EntryDecoder>> decoder = m_shared.open(m_index);
    if (!decoder) {
      return std::unexpected(std::move(decoder).error());
    }
    decode(std::move(*decoder));
    return write_decoded(found);
  }

  // Puts the partial file `ahead` in the target's place, or writes the
  // file again in this turn where it cannot be moved there.
  Status place(AheadFile& ahead)
  {
    Result<FileTarget> target =
      m_shared.retried([&] { return m_shared.place.file_target(m_plan.relative); });
    if (!target) {
      return std::unexpected(entry_failure(m_plan, target.error()));
    }
    Status placed = [&]() -> Status {
      // Moved and given the target's name whole, or not at all, as an
      // interrupt sees it.
      const platform::InterruptHold hold;
      if (ahead.folder != target->folder) {
        TRY_ASSIGN(const bool moved, ahead.folder->move_temporary(ahead.file, *target->folder));
        if (!moved) {
          ahead.remove();
          return {};
        }
        ahead.folder = target->folder;
      }
      TRY(m_shared.mark.apply(*ahead.folder, ahead.file.name));
      TRY(m_shared.retried([&] { return target->replace_with(ahead.file.name, ahead.made); }));
      ahead.placed = true;
      ahead.file.removal.release();
      return {};
    }();
    if (!placed) {
      return std::unexpected(entry_failure(m_plan, placed.error()));
    }
    if (!ahead.placed) {
      // Another volume below the destination.
      return decode_again(&*target);
    }
    m_shared.count(ahead.size, m_plan.name);
    if (m_decode_error) {
      return std::unexpected(*m_decode_error);
    }
    return {};
  }

  // The target, once found (with retrying) unless `found` gives it.
  Result<FileTarget> target_of(const FileTarget* found)
  {
    if (found) {
      return *found;
    }
    Result<FileTarget> target =
      m_shared.retried([&] { return m_shared.place.file_target(m_plan.relative); });
    if (!target) {
      return std::unexpected(entry_failure(m_plan, target.error()));
    }
    return target;
  }

  // The file of `target`, created and marked.
  Result<platform::File> create(const FileTarget& target)
  {
    Result<platform::File> output = m_shared.retried([&] { return m_shared.mark.create(target); });
    if (!output) {
      return std::unexpected(entry_failure(m_plan, output.error()));
    }
    return output;
  }

  Status write_held(const FileTarget* found)
  {
    TRY_ASSIGN(const FileTarget target, target_of(found));
    m_shared.count(m_held->size, m_plan.name);
    Status written = [&]() -> Status {
      TRY_ASSIGN(platform::File output, create(target));
      return write_at(output, 0, m_held->view());
    }();
    m_held.reset();
    return written;
  }

  // Writes what was held after a failed decoding, then fails; or writes
  // the first part held of a file too large to hold, then the rest as it is
  // decoded.
  Status stream(const FileTarget* found)
  {
    TRY_ASSIGN(const FileTarget target, target_of(found));
    TRY_ASSIGN(platform::File output, create(target));
    if (m_decode_error) {
      TRY(write_at(output, 0, m_held->view()));
      m_shared.count(m_held->size, m_plan.name);
      return std::unexpected(*m_decode_error);
    }
    std::uint64_t written = 0;
    for (std::size_t at = 0; at < m_held->size; at += TRANSFER_SIZE) {
      TRY(write_counted(
        output, written,
        m_held->view().subspan(at).first(std::min(TRANSFER_SIZE, m_held->size - at))));
    }
    m_held.reset();
    return write_rest(output, written, *m_rest);
  }

  // Writes the rest of a file too large to hold as a thread beside decodes
  // it (or this one, when the system grants none).
  Status write_rest(platform::File& output, std::uint64_t& written, EntryReader& reader)
  {
    util::OrderedWork work({ .threads = 1, .bytes = REST_BUDGET, .effects = false });
    auto rest = std::make_unique<RestOfFile>(reader, work);
    RestOfFile& item = *rest;
    work.add(std::move(rest));
    for (;;) {
      std::optional<RestOfFile::Piece> piece;
      TRY_ASSIGN(const util::OrderedWork::Waited waited, work.wait_for(0, [&] {
        if (item.pieces.empty()) {
          return false;
        }
        piece = std::move(item.pieces.front());
        item.pieces.pop_front();
        return true;
      }));
      if (waited == util::OrderedWork::Waited::Ended) {
        return {};
      }
      for (std::size_t i = 0; i < piece->reads.size(); ++i) {
        TRY(write_counted(output, written,
                          std::span(piece->bytes.get() + i * TRANSFER_SIZE, piece->reads[i])));
      }
      work.release(0, item.charge());
    }
  }

  // Writes `bytes` at `at`, where the file's writing has got to.
  Status write_at(platform::File& output, std::uint64_t at, std::span<const std::byte> bytes)
  {
    bool again = false;
    Status written = m_shared.retried([&]() -> Status {
      if (again) {
        TRY(output.seek(at));
      }
      again = true;
      return output.write_all(bytes);
    });
    if (!written) {
      return std::unexpected(entry_failure(m_plan, written.error()));
    }
    return {};
  }

  Status write_counted(platform::File& output,
                       std::uint64_t& written,
                       std::span<const std::byte> bytes)
  {
    TRY(write_at(output, written, bytes));
    written += bytes.size();
    m_shared.count(bytes.size(), m_plan.name);
    return {};
  }

  Shared& m_shared;
  std::size_t m_index;
  const EntryPlan& m_plan;
  std::optional<Held> m_held;
  std::optional<EntryReader> m_rest;  // of a file only partly held
  std::shared_ptr<AheadFile> m_ahead; // of a file decoded ahead
  bool m_redo = false;                // to decode again in its turn
  std::optional<Error> m_decode_error;
  std::optional<Error> m_open_error;
};

// Consecutive entries, few or small enough to go together: decoded in one
// piece, then taking effect in order. An entry that cannot be opened ends
// the decoding of the batch, and fails in its turn.
class ZipBatch final : public util::OrderedWork::Item
{
public:
  static constexpr std::size_t MOST_ENTRIES = 32;
  static constexpr std::uint64_t MOST_BYTES = 512U << 10;

  std::vector<EntryJob> jobs;

  std::uint64_t charge() const override
  {
    std::uint64_t bytes = 0;
    for (const EntryJob& job : jobs) {
      bytes += job.held_size();
    }
    return bytes;
  }

  Result<Next> work(std::size_t /*worker*/) override
  {
    for (EntryJob& job : jobs) {
      if (!job.work()) {
        break;
      }
    }
    return Next::Done;
  }

  Result<Next> effect(std::size_t /*worker*/) override
  {
    for (EntryJob& job : jobs) {
      const Status status = job.effect();
      job.drop();
      TRY(status);
    }
    return Next::Done;
  }
};

} // namespace

std::size_t worker_count(std::size_t count)
{
  constexpr std::size_t MAX_WORKERS = 8;
  constexpr std::size_t ENTRIES_PER_WORKER = 16;
  const std::size_t processors = std::max<std::size_t>(platform::usable_processor_count(), 1);
  return std::min({ processors, MAX_WORKERS, 1 + count / ENTRIES_PER_WORKER });
}

Status extract_entries(const platform::File& file,
                       std::uint64_t file_size,
                       zip_t* archive,
                       const ZipFileSource& source,
                       const std::vector<EntryPlan>& plans,
                       const std::vector<CentralEntry>& entries,
                       Destination& place,
                       console::ProgressSink& progress,
                       const FileMark& mark,
                       std::size_t workers)
{
  SharedZip zip{ file, file_size, archive, source, {} };
  std::vector<bool> own(plans.size());
  for (std::size_t index = 0; index < plans.size(); ++index) {
    own[index] = decoded_without_libzip(archive, index);
  }
  Shared shared{ plans, entries, place, progress, mark, zip, own, AheadFiles(place.root_folder()) };
  // The calling thread is a worker too, so any number of others serves.
  util::OrderedWork work({ .threads = workers - 1,
                           .ahead = AHEAD,
                           .bytes = HELD_PER_WORKER * workers,
                           .effects = true });
  auto batch = std::make_unique<ZipBatch>();
  std::uint64_t bytes = 0;
  for (std::size_t index = 0; index < plans.size(); ++index) {
    // An entry left out is neither opened nor read.
    if (plans[index].kind != EntryPlan::Kind::Unwanted) {
      batch->jobs.emplace_back(shared, index);
      bytes += batch->jobs.back().held_size();
    }
    if (batch->jobs.size() == ZipBatch::MOST_ENTRIES || bytes >= ZipBatch::MOST_BYTES ||
        (index + 1 == plans.size() && !batch->jobs.empty())) {
      if (work.stopped_before(SIZE_MAX)) {
        break;
      }
      work.add(std::move(batch));
      batch = std::make_unique<ZipBatch>();
      bytes = 0;
    }
  }
  return work.finish();
}

} // namespace brv::extract
