// ZIP entries extracted by several workers, with the effects in
// central-directory order.
#include <console/style.hpp>
#include <extract/windows_names.hpp>
#include <extract/zip_open.hpp>
#include <extract/zip_parallel.hpp>
#include <platform/system.hpp>
#include <util/threads.hpp>

#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace brv::extract {

namespace {

constexpr std::size_t TRANSFER_SIZE = 64 * 1024;

void warn_skipped(std::string_view name)
{
  console::print_warning(name.empty() ? std::string("Skipped unsafe entry with an empty name")
                                      : "Skipped unsafe entry: " + std::string(name));
}

// Entries are extracted by several workers, each with its own libzip handle
// on the shared archive file. A worker opens an entry and decodes it into
// memory before anything of it reaches the file system. Entries are cleared
// in central-directory order: an entry is cleared once it and every entry
// before it opened and decoded without fault, and only a cleared entry has
// an effect. Clearing prints an entry's warning, makes its folder or the
// folders above its file, and counts its bytes; any worker then creates and
// writes a cleared file while the others decode. A file too large to hold
// is created once every entry before it is cleared and streams while
// nothing after it clears; so does a file whose decoding failed, which
// keeps the bytes it got. So nothing is written for an entry after one that
// failed to open, to decode or to get its place, and the first failure in
// directory order is the one reported. Failures to create or write a file
// can come from several entries at once; the earliest entry's is reported.
class ParallelExtraction
{
public:
  // Decoded bytes held by all workers together, and by one entry; a larger
  // entry streams. How far decoding may run ahead of clearing, in entries.
  static constexpr std::int64_t HELD_BUDGET = 64LL << 20;
  static constexpr std::uint64_t HELD_LIMIT = 4ULL << 20;
  static constexpr std::size_t AHEAD = 4096;

  ParallelExtraction(const platform::File& file,
                     std::uint64_t file_size,
                     const ZipFileSource& model,
                     const std::vector<EntryPlan>& plans,
                     const std::vector<CentralEntry>& entries,
                     Destination& place,
                     console::ProgressSink& progress,
                     const FileMark& mark,
                     std::size_t workers)
    : m_file(file)
    , m_file_size(file_size)
    , m_model(model)
    , m_plans(plans)
    , m_entries(entries)
    , m_place(place)
    , m_progress(progress)
    , m_mark(mark)
    , m_workers(workers)
    , m_slots(plans.size())
    , m_cleared_to(RING)
  {
  }

  // Runs the workers, the calling thread being one of them with `archive`
  // and `source`, and returns the first failure in directory order.
  Status run(zip_t* archive, const ZipFileSource& source)
  {
    std::vector<std::thread> threads;
    // The calling thread is a worker too, so any number of others serves.
    util::start_threads(
      threads, m_workers - 1, [this] { work_with_own_handle(); }, 0);
    work(archive, source);
    for (std::thread& thread : threads) {
      thread.join();
    }
    if (m_failure) {
      return std::unexpected(m_failure->second);
    }
    return {};
  }

private:
  static constexpr std::size_t RING = 64;

  // Decoded bytes, never cleared first, as they are about to be overwritten.
  struct Held
  {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    std::span<const std::byte> view() const { return { bytes.get(), size }; }
  };

  struct Slot
  {
    bool decoded = false;
    bool streamed = false;     // written and counted by its own worker
    std::int64_t reserved = 0; // of the budget
    Held data;                 // decoded, until written
    std::optional<FileTarget> target;
  };

  // What a worker does next.
  struct Job
  {
    enum class Kind
    {
      Stop,
      Write,
      Decode
    } kind = Kind::Stop;
    std::size_t index = 0;
    std::int64_t reserved = 0;
  };

  void work_with_own_handle()
  {
    std::optional<ZipFileSource> source; // outlives the handle that reads through it
    Result<util::ZipHandle> archive = std::unexpected(Error{});
    try {
      source.emplace(m_file, m_file_size);
      source->clear_bits_as(m_model);
      archive = open_with_libzip(*source);
    } catch (...) {
      archive = std::unexpected(error_of(std::current_exception()));
    }
    if (!archive) {
      // The same bytes opened before; count it against the first entry
      // still to be decoded.
      std::lock_guard lock(m_mutex);
      record_failure(m_next, archive.error());
      return;
    }
    work(archive->get(), *source);
  }

  void work(zip_t* archive, const ZipFileSource& source)
  {
    std::vector<std::byte> transfer;
    for (;;) {
      const Job job = next_job();
      try {
        transfer.resize(TRANSFER_SIZE);
        switch (job.kind) {
          case Job::Kind::Stop:
            return;
          case Job::Kind::Write:
            write(job.index);
            break;
          case Job::Kind::Decode:
            decode(archive, source, job.index, job.reserved, transfer);
            break;
        }
      } catch (...) {
        // Out of memory, most likely: the entry fails in its place in order.
        finish_failed(job.index, error_of(std::current_exception()));
      }
    }
  }

  std::size_t decode_limit() const { return m_stop < m_slots.size() ? m_stop + 1 : m_slots.size(); }

  std::int64_t wanted(std::size_t index) const
  {
    if (m_plans[index].kind != EntryPlan::Kind::File) {
      return 0;
    }
    return static_cast<std::int64_t>(std::min(m_entries[index].size, HELD_LIMIT));
  }

  // Writing comes first, as it frees memory. The entry at the clearing
  // front is decoded whatever the budget, so that clearing never waits for
  // memory that only clearing can free.
  Job next_job()
  {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (const std::optional<std::size_t> index = take_write()) {
        wake_another();
        return Job{ Job::Kind::Write, *index, 0 };
      }
      if (m_next < decode_limit() && m_next < m_cleared + AHEAD) {
        const std::int64_t want = wanted(m_next);
        if (want <= m_budget || m_next == m_cleared) {
          m_budget -= want;
          const std::size_t index = m_next++;
          m_slots[index].reserved = want;
          ++m_busy;
          wake_another();
          return Job{ Job::Kind::Decode, index, want };
        }
      } else if (m_next >= decode_limit() && m_writes.empty() && m_busy == 0) {
        m_work.notify_all();
        return Job{};
      }
      ++m_idle;
      m_work.wait(lock);
      --m_idle;
    }
  }

  // With m_mutex held: the cleared file to write next, if one may start
  // now. A file that another entry may reach too (through a link) is
  // written alone: once every write before it is done, and no write after
  // it starts until it is done, so that the later entry's bytes stay.
  std::optional<std::size_t> take_write()
  {
    while (!m_writes.empty() && !m_alone) {
      const std::size_t index = m_writes.front();
      if (index > m_stop) {
        m_writes.pop_front();
        release_locked(index);
        continue;
      }
      const bool shared = m_slots[index].target && m_slots[index].target->shared;
      if (shared && m_writing > 0) {
        return std::nullopt;
      }
      m_writes.pop_front();
      ++m_busy;
      ++m_writing;
      m_alone = shared;
      return index;
    }
    return std::nullopt;
  }

  // Before a file streams in its turn: waits until no file written alone is
  // under way, and, for a file that is to be written alone itself, until
  // every cleared file is written (writing them itself meanwhile, as the
  // other workers may all be waiting for their turn).
  // False when an earlier write failed meanwhile.
  bool settle_writes(std::size_t index, bool shared)
  {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (shared) {
        if (const std::optional<std::size_t> earlier = take_write()) {
          lock.unlock();
          write(*earlier);
          lock.lock();
          continue;
        }
      }
      if (index > m_stop) {
        return false;
      }
      if (!m_alone && (!shared || (m_writing == 0 && m_writes.empty()))) {
        return true;
      }
      m_written.wait(lock);
    }
  }

  // With m_mutex held: there may be more work than the worker that took
  // some can do.
  void wake_another()
  {
    if (m_idle > 0) {
      m_work.notify_one();
    }
  }

  // With m_mutex held.
  void release_locked(std::size_t index)
  {
    Slot& slot = m_slots[index];
    m_budget += slot.reserved;
    slot.reserved = 0;
    slot.data = Held{};
    slot.target.reset();
  }

  // With m_mutex held. Entries after the earliest failing one are neither
  // decoded nor cleared.
  void record_failure(std::size_t index, Error error)
  {
    if (!m_failure || index < m_failure->first) {
      m_failure.emplace(index, std::move(error));
    }
    m_stop = std::min(m_stop, index);
    m_work.notify_all();
    for (std::condition_variable& reached : m_cleared_to) {
      reached.notify_all();
    }
  }

  void fail(std::size_t index, Error error)
  {
    std::lock_guard lock(m_mutex);
    release_locked(index);
    record_failure(index, std::move(error));
  }

  // Marks entry `index` decoded and clears what can be cleared, in order,
  // under the lock.
  void decoded(std::size_t index, Held data, bool streamed)
  {
    std::lock_guard lock(m_mutex);
    --m_busy;
    Slot& slot = m_slots[index];
    slot.decoded = true;
    slot.streamed = streamed;
    slot.data = std::move(data);
    const std::size_t reached = m_cleared;
    while (m_cleared < m_slots.size() && m_slots[m_cleared].decoded && m_cleared <= m_stop) {
      bool cleared = false;
      try {
        cleared = clear(m_cleared);
      } catch (...) {
        release_locked(m_cleared);
        record_failure(m_cleared, error_of(std::current_exception()));
      }
      if (!cleared) {
        return;
      }
      ++m_cleared;
    }
    if (m_cleared == reached) {
      return;
    }
    if (m_cleared > reached + RING) {
      for (std::condition_variable& cleared : m_cleared_to) {
        cleared.notify_all();
      }
    } else {
      for (std::size_t value = reached + 1; value <= m_cleared; ++value) {
        m_cleared_to[value % RING].notify_all();
      }
    }
    // Decoding may have waited for the front to move.
    if (m_idle > 0) {
      m_work.notify_one();
    }
  }

  // With m_mutex held: the effect of clearing entry `index`; false when it
  // failed.
  bool clear(std::size_t index)
  {
    const EntryPlan& plan = m_plans[index];
    Slot& slot = m_slots[index];
    if (plan.kind == EntryPlan::Kind::Unwanted) {
      return true;
    }
    if (plan.renamed) {
      warn_renamed(plan.name, plan.relative);
    }
    switch (plan.kind) {
      case EntryPlan::Kind::Skip:
        warn_skipped(plan.name);
        return true;
      case EntryPlan::Kind::Folder:
        if (Status made = m_place.make_folder(plan.relative); !made) {
          record_failure(index, entry_failure(plan, made.error()));
          return false;
        }
        return true;
      case EntryPlan::Kind::Unwanted:
        return true;
      case EntryPlan::Kind::File:
        if (slot.streamed) {
          return true;
        }
        if (Result<FileTarget> target = m_place.file_target(plan.relative); !target) {
          release_locked(index);
          record_failure(index, entry_failure(plan, target.error()));
          return false;
        } else {
          slot.target = std::move(*target);
        }
        count(slot.data.size, plan.name);
        m_writes.push_back(index);
        if (m_idle > 0) {
          m_work.notify_one();
        }
        return true;
    }
    return true;
  }

  // Waits until every entry before `index` is cleared. False when the
  // extraction stopped before.
  bool wait_for_turn(std::size_t index)
  {
    std::unique_lock lock(m_mutex);
    m_cleared_to[index % RING].wait(lock, [&] { return m_cleared >= index || index > m_stop; });
    return m_cleared >= index && index <= m_stop;
  }

  // Counts `bytes` for an entry, in the pieces a single reader would have
  // written.
  void count(std::uint64_t bytes, const std::string& name)
  {
    while (bytes > 0) {
      const std::uint64_t piece = std::min<std::uint64_t>(bytes, TRANSFER_SIZE);
      m_progress.counted(piece, name);
      bytes -= piece;
    }
  }

  void write(std::size_t index)
  {
    Held data;
    std::optional<FileTarget> target;
    {
      std::lock_guard lock(m_mutex);
      data = std::move(m_slots[index].data);
      target = std::move(m_slots[index].target);
    }
    Status written;
    try {
      Result<platform::File> output = m_mark.create(*target);
      written = output ? output->write_all(data.view()) : std::unexpected(output.error());
    } catch (...) {
      written = std::unexpected(error_of(std::current_exception()));
    }
    std::lock_guard lock(m_mutex);
    --m_busy;
    --m_writing;
    const bool was_alone = m_alone;
    m_alone = false;
    release_locked(index);
    m_written.notify_all();
    if (!written) {
      record_failure(index, entry_failure(m_plans[index], written.error()));
    } else if (was_alone || m_writing == 0) {
      // Writes held back behind this one may start.
      m_work.notify_all();
    } else if (m_idle > 0) {
      m_work.notify_one();
    }
  }

  void decode(zip_t* archive,
              const ZipFileSource& source,
              std::size_t index,
              std::int64_t reserved,
              std::vector<std::byte>& transfer)
  {
    const EntryPlan& plan = m_plans[index];
    if (plan.kind == EntryPlan::Kind::Unwanted) {
      decoded(index, {}, false);
      return;
    }
    Result<ZipEntry> entry = open_entry(archive, index, source);
    if (!entry) {
      finish_failed(index, entry.error());
      return;
    }
    if (plan.kind != EntryPlan::Kind::File) {
      decoded(index, {}, false);
      return;
    }
    EntryReader reader(std::move(*entry), m_entries[index].size, plan.name, source);

    // Decoded straight into the held buffer; a read past it shows whether
    // the entry is larger than announced or than may be held.
    Held held{ std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(reserved)), 0 };
    std::optional<Error> decode_error;
    std::size_t pending = 0; // bytes in `transfer` that did not fit
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(reserved) - held.size;
      const bool probing = room == 0;
      std::byte* into = probing ? transfer.data() : held.bytes.get() + held.size;
      const Result<std::size_t> n =
        reader.read(std::span(into, probing ? transfer.size() : std::min(room, TRANSFER_SIZE)));
      if (!n) {
        decode_error = n.error();
        break;
      }
      if (*n == 0) {
        break;
      }
      if (probing) {
        pending = *n;
        break;
      }
      held.size += *n;
    }
    if (pending == 0 && !decode_error) {
      decoded(index, std::move(held), false);
      return;
    }

    // Streams in its own turn: every entry before it cleared, none after.
    if (!wait_for_turn(index)) {
      finish_abandoned(index);
      return;
    }
    Result<FileTarget> target = [&] {
      std::lock_guard lock(m_mutex);
      return m_place.file_target(plan.relative);
    }();
    if (target && !settle_writes(index, target->shared)) {
      finish_abandoned(index);
      return;
    }
    Result<platform::File> output =
      target ? m_mark.create(*target) : Result<platform::File>(std::unexpected(target.error()));
    if (!output) {
      finish_failed(index, entry_failure(plan, output.error()));
      return;
    }
    Status written = output->write_all(held.view());
    if (written) {
      count(held.size, plan.name);
    }
    if (written && pending > 0) {
      written = output->write_all(std::span(transfer).first(pending));
      if (written) {
        count(pending, plan.name);
      }
      while (written && !decode_error) {
        const Result<std::size_t> n = reader.read(transfer);
        if (!n) {
          decode_error = n.error();
        } else if (*n == 0) {
          break;
        } else {
          written = output->write_all(std::span(transfer).first(*n));
          if (written) {
            count(*n, plan.name);
          }
        }
      }
    }
    output->close();
    if (!written) {
      finish_failed(index, entry_failure(plan, written.error()));
    } else if (decode_error) {
      finish_failed(index, *decode_error);
    } else {
      {
        std::lock_guard lock(m_mutex);
        release_locked(index);
      }
      decoded(index, {}, true);
    }
  }

  void finish_failed(std::size_t index, Error error)
  {
    std::lock_guard lock(m_mutex);
    --m_busy;
    release_locked(index);
    record_failure(index, std::move(error));
  }

  void finish_abandoned(std::size_t index)
  {
    std::lock_guard lock(m_mutex);
    --m_busy;
    release_locked(index);
    m_work.notify_all();
  }

  const platform::File& m_file;
  std::uint64_t m_file_size;
  const ZipFileSource& m_model;
  const std::vector<EntryPlan>& m_plans;
  const std::vector<CentralEntry>& m_entries;
  Destination& m_place;              // in clearing, or by the entry streaming
  console::ProgressSink& m_progress; // in clearing, or by the entry streaming
  const FileMark& m_mark;
  std::size_t m_workers;

  std::mutex m_mutex; // guards everything below
  std::vector<Slot> m_slots;
  std::size_t m_next = 0;        // the next entry to decode
  std::size_t m_cleared = 0;     // entries before this one are cleared
  std::size_t m_stop = SIZE_MAX; // the earliest failing entry
  std::size_t m_busy = 0;        // decodes and writes under way
  std::size_t m_writing = 0;     // writes under way
  bool m_alone = false;          // the write under way is one written alone
  std::size_t m_idle = 0;        // workers waiting for work
  std::int64_t m_budget = HELD_BUDGET;
  std::deque<std::size_t> m_writes; // cleared files to write
  std::condition_variable m_work;
  std::condition_variable m_written;                 // a write ended
  std::vector<std::condition_variable> m_cleared_to; // by cleared count, in a ring
  std::optional<std::pair<std::size_t, Error>> m_failure;
};

} // namespace

std::size_t worker_count(std::size_t count)
{
  constexpr std::size_t MAX_WORKERS = 8;
  constexpr std::size_t ENTRIES_PER_WORKER = 16;
  constexpr std::size_t DIRECTORY_ENTRIES_HELD = 400'000;
  const std::size_t processors = std::max<std::size_t>(platform::usable_processor_count(), 1);
  std::size_t workers = std::min({ processors, MAX_WORKERS, 1 + count / ENTRIES_PER_WORKER });
  if (count > 0) {
    workers = std::min(workers, std::max<std::size_t>(DIRECTORY_ENTRIES_HELD / count, 1));
  }
  return workers;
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
  ParallelExtraction extraction(file, file_size, source, plans, entries, place, progress, mark,
                                workers);
  return extraction.run(archive, source);
}

} // namespace brv::extract
