// ZIP entries extracted by several workers, with the effects in
// central-directory order.
#include <console/style.hpp>
#include <extract/windows_names.hpp>
#include <extract/zip_decoder.hpp>
#include <extract/zip_open.hpp>
#include <extract/zip_parallel.hpp>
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
// entry (of a larger one, its first part; the rest streams in its turn). How
// far decoding may run ahead of the effects, in batches.
constexpr std::uint64_t HELD_PER_WORKER = 6ULL << 20;
constexpr std::uint64_t HELD_LIMIT = 4ULL << 20;
constexpr std::size_t AHEAD = 4096;
// The rest of a file too large to hold is decoded on a thread beside its
// writing, in pieces of this many reads, within this many bytes.
constexpr std::size_t REST_READS = 16;
constexpr std::uint64_t REST_BUDGET = 4ULL << 20;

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
// reader decodes.
struct Shared
{
  const std::vector<EntryPlan>& plans;
  const std::vector<CentralEntry>& entries;
  Destination& place;
  console::ProgressSink& progress;
  const FileMark& mark;
  SharedZip& zip;
  const std::vector<bool>& own;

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
};

// One entry. Its work opens it and decodes it into memory, beside other
// entries: a file whole, or the first part of one too large to hold, whose
// rest is decoded in its turn, beside its writing.
// Its effect, in directory order, prints its warning, makes its folder, or
// makes the folders above its file and writes it. A file whose decoding
// failed keeps the bytes it got, and then fails.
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
      decode(std::move(*decoder));
    }
    return true;
  }

  // Frees what the entry held, once it took effect.
  void drop()
  {
    m_held.reset();
    m_rest.reset();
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
        if (Status made = m_shared.place.make_folder(m_plan.relative); !made) {
          return std::unexpected(entry_failure(m_plan, made.error()));
        }
        break;
      case EntryPlan::Kind::File:
        return m_decode_error || m_rest ? stream() : write_held();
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

  Status write_held()
  {
    Result<FileTarget> target = m_shared.place.file_target(m_plan.relative);
    if (!target) {
      return std::unexpected(entry_failure(m_plan, target.error()));
    }
    m_shared.count(m_held->size, m_plan.name);
    Status written = [&]() -> Status {
      TRY_ASSIGN(platform::File output, m_shared.mark.create(*target));
      return output.write_all(m_held->view());
    }();
    m_held.reset();
    if (!written) {
      return std::unexpected(entry_failure(m_plan, written.error()));
    }
    return {};
  }

  // Writes what was held after a failed decoding, then fails; or writes
  // the first part held of a file too large to hold, then the rest as it is
  // decoded.
  Status stream()
  {
    Result<platform::File> output = [&]() -> Result<platform::File> {
      TRY_ASSIGN(const FileTarget target, m_shared.place.file_target(m_plan.relative));
      return m_shared.mark.create(target);
    }();
    if (!output) {
      return std::unexpected(entry_failure(m_plan, output.error()));
    }
    if (m_decode_error) {
      if (Status written = output->write_all(m_held->view()); !written) {
        return std::unexpected(entry_failure(m_plan, written.error()));
      }
      m_shared.count(m_held->size, m_plan.name);
      return std::unexpected(*m_decode_error);
    }
    for (std::size_t at = 0; at < m_held->size; at += TRANSFER_SIZE) {
      TRY(write_counted(
        *output, m_held->view().subspan(at).first(std::min(TRANSFER_SIZE, m_held->size - at))));
    }
    m_held.reset();
    return write_rest(*output, *m_rest);
  }

  // Writes the rest of a file too large to hold as a thread beside decodes
  // it (or this one, when the system grants none).
  Status write_rest(platform::File& output, EntryReader& reader)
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
        TRY(write_counted(output,
                          std::span(piece->bytes.get() + i * TRANSFER_SIZE, piece->reads[i])));
      }
      work.release(0, item.charge());
    }
  }

  Status write_counted(platform::File& output, std::span<const std::byte> bytes)
  {
    if (Status written = output.write_all(bytes); !written) {
      return std::unexpected(entry_failure(m_plan, written.error()));
    }
    m_shared.count(bytes.size(), m_plan.name);
    return {};
  }

  Shared& m_shared;
  std::size_t m_index;
  const EntryPlan& m_plan;
  std::optional<Held> m_held;
  std::optional<EntryReader> m_rest; // of a file only partly held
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
  Shared shared{ plans, entries, place, progress, mark, zip, own };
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
