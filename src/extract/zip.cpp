// ZIP extraction through libzip. Entries go below the destination in
// central-directory order; names that could lead outside it are skipped with
// a warning, and libzip's CRC-32 check stands for a checksum of our own.
// Names, data offsets and the sizes behind the progress total come from our
// own reading of the central directory, which libzip's must match.
#include <console/progress_sink.hpp>
#include <console/style.hpp>
#include <extract/containment.hpp>
#include <extract/enclosed_name.hpp>
#include <extract/zip.hpp>
#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <platform/system.hpp>
#include <util/bytes.hpp>
#include <util/threads.hpp>
#include <util/unicode.hpp>
#include <util/zip_stat.hpp>

#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace brv::extract {

namespace {

constexpr std::size_t TRANSFER_SIZE = 64 * 1024;

struct EntryCloser
{
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntry = std::unique_ptr<zip_file_t, EntryCloser>;

Error inconsistent()
{
  return Error{ ErrorCategory::InvalidData, "invalid Zip archive: Zip archive inconsistent" };
}

// The I/O failure behind a libzip read, seek or open error: our own file's
// error when it has one, else the system code libzip recorded.
Error io_failure(zip_error_t* error, const ZipFileSource& source)
{
  if (source.io_error()) {
    return Error{ ErrorCategory::Other, "i/o error: " + source.io_error()->message };
  }
  const int code = zip_error_code_system(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS && code != 0) {
    // libzip records the C runtime's error number, also on Windows.
    const std::error_code number(code, std::generic_category());
    return Error{ ErrorCategory::Other, "i/o error: " + platform::os_error(number).message };
  }
  return Error{ ErrorCategory::Other, std::string("i/o error: ") + zip_error_strerror(error) };
}

// Errors that both opening and reading can give, in their user-facing form.
std::optional<Error> common_error(zip_error_t* error, const ZipFileSource& source)
{
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return Error{ ErrorCategory::InvalidData,
                    "unsupported Zip archive: Password required to decrypt file" };
    case ZIP_ER_WRONGPASSWD:
      return Error{ ErrorCategory::InvalidData, "The password provided is incorrect" };
    case ZIP_ER_COMPNOTSUPP:
      return Error{ ErrorCategory::InvalidData,
                    "unsupported Zip archive: Compression method not supported" };
    case ZIP_ER_NOENT:
      return Error{ ErrorCategory::NotFound, "specified file not found in archive" };
    case ZIP_ER_CRC:
      return Error{ ErrorCategory::InvalidData, "Invalid checksum" };
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
      return io_failure(error, source);
    case ZIP_ER_MEMORY:
      return Error{
        ErrorCategory::Other,
        "i/o error: " +
          platform::os_error(std::make_error_code(std::errc::not_enough_memory)).message
      };
    default:
      return std::nullopt;
  }
}

// A failure to open the archive or an entry: the structure is at fault.
Error open_error(zip_error_t* error, const ZipFileSource& source)
{
  if (std::optional<Error> known = common_error(error, source)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData,
                std::string("invalid Zip archive: ") + zip_error_strerror(error) };
}

// A failure while decoding an entry's bytes: the decoder's own text.
Error read_error(zip_error_t* error, const ZipFileSource& source)
{
  if (std::optional<Error> known = common_error(error, source)) {
    return *known;
  }
  return Error{ ErrorCategory::InvalidData, zip_error_strerror(error) };
}

Result<util::ZipHandle> open_with_libzip(ZipFileSource& source)
{
  util::ZipError error;
  zip_source_t* zip_source = source.make_zip_source(error.get());
  if (zip_source == nullptr) {
    return std::unexpected(open_error(error.get(), source));
  }
  util::ZipHandle archive(zip_open_from_source(zip_source, ZIP_RDONLY, error.get()));
  if (!archive) {
    zip_source_free(zip_source);
    return std::unexpected(open_error(error.get(), source));
  }
  return archive;
}

// An archive opened by libzip together with our reading of its directory.
struct OpenedZip
{
  util::ZipHandle archive;
  std::vector<CentralEntry> entries;
};

// libzip refuses a whole archive when one UTF-8-flagged name or comment is
// not valid UTF-8 to its taste (control characters, bsdtar's raw bytes).
// Such a name is ours to decode, so libzip is shown the directory with the
// flags cleared; the entries keep them.
Result<OpenedZip> open_zip(ZipFileSource& source)
{
  std::vector<std::uint64_t> cleared;
  Result<util::ZipHandle> archive = open_with_libzip(source);
  if (!archive && archive.error().message == inconsistent().message) {
    if (const auto scanned = read_central_directory(source, std::nullopt)) {
      for (const CentralEntry& entry : *scanned) {
        if ((entry.flags & ZIP_FLAG_UTF8) != 0) {
          source.clear_bits(entry.header_offset + 9, std::byte{ ZIP_FLAG_UTF8 >> 8 });
          cleared.push_back(entry.header_offset);
        }
      }
    }
    if (!cleared.empty()) {
      Result<util::ZipHandle> retried = open_with_libzip(source);
      if (retried) {
        archive = std::move(retried);
      }
    }
  }
  if (!archive) {
    return std::unexpected(archive.error());
  }

  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  std::optional<std::vector<CentralEntry>> entries =
    read_central_directory(source, static_cast<std::uint64_t>(std::max<zip_int64_t>(count, 0)));
  if (!entries) {
    return std::unexpected(inconsistent());
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    CentralEntry& entry = (*entries)[i];
    if (std::binary_search(cleared.begin(), cleared.end(), entry.header_offset)) {
      entry.flags |= ZIP_FLAG_UTF8;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive->get(), i, 0, &st) != 0 || st.size != entry.size ||
        st.comp_size != entry.compressed_size || st.crc != entry.crc) {
      return std::unexpected(inconsistent());
    }
  }
  if (entries_overlap(*entries)) {
    return std::unexpected(
      Error{ ErrorCategory::InvalidData, "invalid Zip archive: Entries overlap" });
  }
  return OpenedZip{ std::move(*archive), std::move(*entries) };
}

// Whether libzip will open entry `index` without a password, judged from the
// directory as libzip judges: not encrypted; then data of no bytes opens
// whatever its method and offset; else a method it decodes, a whole local
// header inside the file, and data whose end is a 64-bit offset (only a
// size near 2^64 makes the local header's lengths matter, so only then is
// it read).
bool opens_without_password(zip_t* archive,
                            zip_uint64_t index,
                            const CentralEntry& entry,
                            ZipFileSource& source)
{
  const std::uint64_t file_size = source.size();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    return false;
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return false;
  }
  if ((st.valid & ZIP_STAT_COMP_SIZE) != 0 && st.comp_size == 0) {
    return true;
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      zip_compression_method_supported(static_cast<zip_int32_t>(st.comp_method), 0) == 0) {
    return false;
  }
  if (entry.local_offset > file_size || file_size - entry.local_offset < ZIP_LOCAL_HEADER_SIZE) {
    return false;
  }
  constexpr std::uint64_t MOST_HEADER = ZIP_LOCAL_HEADER_SIZE + 2 * 0xFFFF;
  if (st.comp_size > UINT64_MAX - entry.local_offset - MOST_HEADER) {
    std::array<std::byte, ZIP_LOCAL_HEADER_SIZE> local{};
    if (!source.read_exact_at(entry.local_offset, local)) {
      return false;
    }
    const std::uint64_t data = entry.local_offset + ZIP_LOCAL_HEADER_SIZE +
                               util::load_le<std::uint16_t>(std::span(local).subspan<26, 2>()) +
                               util::load_le<std::uint16_t>(std::span(local).subspan<28, 2>());
    return st.comp_size <= UINT64_MAX - data;
  }
  return true;
}

Result<ZipEntry> open_entry(zip_t* archive, zip_uint64_t index, const ZipFileSource& source)
{
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    return std::unexpected(open_error(zip_get_error(archive), source));
  }
  return ZipEntry(entry);
}

bool names_folder(std::string_view name)
{
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

void warn_skipped(std::string_view name)
{
  console::print_warning("Skipped unsafe entry: " + std::string(name));
}

// What becomes of one entry, decided from its name before any is extracted.
struct EntryPlan
{
  enum class Kind
  {
    Skip,
    Folder,
    File
  };
  Kind kind = Kind::Skip;
  std::string name;     // as decoded, for warnings and progress
  std::string relative; // below the destination, for folders and files
};

std::vector<EntryPlan> plan_entries(const std::vector<CentralEntry>& entries)
{
  std::vector<EntryPlan> plans(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryPlan& plan = plans[i];
    plan.name = decode_entry_name(entries[i]);
    const std::optional<std::filesystem::path> enclosed = enclosed_name(plan.name);
    const bool folder = names_folder(plan.name);
    // A file entry that names the destination itself ("", ".", "a/..")
    // has nowhere to go.
    if (!enclosed || (enclosed->empty() && !folder)) {
      continue;
    }
    plan.kind = folder ? EntryPlan::Kind::Folder : EntryPlan::Kind::File;
    plan.relative = platform::utf8_of(*enclosed);
  }
  return plans;
}

// Whether the order in which entries reach the file system can change the
// outcome: a path written twice, or a file where another entry needs a
// folder. On Windows, whose file systems ignore case, paths are compared
// after lowercasing.
bool order_matters(const std::vector<EntryPlan>& plans)
{
  constexpr bool fold_case = std::filesystem::path::preferred_separator == '\\';
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (const EntryPlan& plan : plans) {
    if (plan.kind == EntryPlan::Kind::Skip) {
      continue;
    }
    const std::string key = fold_case ? util::to_lower(plan.relative) : plan.relative;
    if (plan.kind == EntryPlan::Kind::File) {
      if (!files.insert(key).second || folders.contains(key)) {
        return true;
      }
    } else {
      if (files.contains(key)) {
        return true;
      }
      folders.insert(key);
    }
    for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1)) {
      std::string parent = key.substr(0, at);
      if (files.contains(parent)) {
        return true;
      }
      folders.insert(std::move(parent));
    }
  }
  return false;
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
                     std::size_t workers)
    : m_file(file)
    , m_file_size(file_size)
    , m_model(model)
    , m_plans(plans)
    , m_entries(entries)
    , m_place(place)
    , m_progress(progress)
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
    switch (plan.kind) {
      case EntryPlan::Kind::Skip:
        warn_skipped(plan.name);
        return true;
      case EntryPlan::Kind::Folder:
        if (Status made = m_place.make_folder(plan.relative); !made) {
          record_failure(index, made.error());
          return false;
        }
        return true;
      case EntryPlan::Kind::File:
        if (slot.streamed) {
          return true;
        }
        if (Result<FileTarget> target = m_place.file_target(plan.relative); !target) {
          release_locked(index);
          record_failure(index, target.error());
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
      Result<platform::File> output = target->create();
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
      record_failure(index, written.error());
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
    Result<ZipEntry> entry = open_entry(archive, index, source);
    if (!entry) {
      finish_failed(index, entry.error());
      return;
    }
    if (plan.kind != EntryPlan::Kind::File) {
      decoded(index, {}, false);
      return;
    }

    // Decoded straight into the held buffer; a read past it shows whether
    // the entry is larger than announced or than may be held.
    Held held{ std::make_unique_for_overwrite<std::byte[]>(static_cast<std::size_t>(reserved)), 0 };
    std::optional<Error> decode_error;
    std::size_t pending = 0; // bytes in `transfer` that did not fit
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(reserved) - held.size;
      const bool probing = room == 0;
      std::byte* into = probing ? transfer.data() : held.bytes.get() + held.size;
      const zip_int64_t n =
        zip_fread(entry->get(), into, probing ? transfer.size() : std::min(room, TRANSFER_SIZE));
      if (n < 0) {
        decode_error = read_error(zip_file_get_error(entry->get()), source);
        break;
      }
      if (n == 0) {
        break;
      }
      if (probing) {
        pending = static_cast<std::size_t>(n);
        break;
      }
      held.size += static_cast<std::size_t>(n);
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
    Result<platform::File> output = target ? target->create() : std::unexpected(target.error());
    if (!output) {
      finish_failed(index, output.error());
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
        const zip_int64_t n = zip_fread(entry->get(), transfer.data(), transfer.size());
        if (n < 0) {
          decode_error = read_error(zip_file_get_error(entry->get()), source);
        } else if (n == 0) {
          break;
        } else {
          written = output->write_all(std::span(transfer).first(static_cast<std::size_t>(n)));
          if (written) {
            count(static_cast<std::uint64_t>(n), plan.name);
          }
        }
      }
    }
    output->close();
    if (!written) {
      finish_failed(index, written.error());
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

// Workers for `count` entries: one per usable processor up to a point past
// which the file system gains nothing, fewer for few entries, and fewer for
// huge directories, since every worker's libzip handle holds the whole
// directory (about 600 bytes an entry).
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

// What libzip would open without a password, which the directory tells
// without opening anything.
std::uint64_t directory_total(const OpenedZip& zip, ZipFileSource& source)
{
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    if (opens_without_password(zip.archive.get(), i, zip.entries[i], source)) {
      total += zip.entries[i].size;
    }
  }
  return total;
}

} // namespace

Result<std::uint64_t> zip_extraction_total(const std::filesystem::path& archive_path)
{
  platform::pin_local_time_zone();
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(const OpenedZip zip, open_zip(source));
  return directory_total(zip, source);
}

Result<std::uint64_t> zip_extraction_total_by_opening(const std::filesystem::path& archive_path)
{
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(const OpenedZip zip, open_zip(source));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    if (open_entry(zip.archive.get(), i, source)) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.archive.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
        total += st.size;
      }
    }
  }
  return total;
}

Status extract_zip(const std::filesystem::path& archive_path,
                   const std::filesystem::path& destination,
                   bool json_progress)
{
  // Every libzip handle converts the time of every entry as it opens.
  platform::pin_local_time_zone();
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(OpenedZip zip, open_zip(source));
  zip_t* archive = zip.archive.get();

  TRY(platform::create_directories(destination));
  // Of two entries that land on one file, the later one's stays, as for
  // any duplicate name.
  TRY_ASSIGN(Destination place, Destination::open(destination, SameFile::LaterWins));

  const std::uint64_t total = directory_total(zip, source);

  const std::vector<EntryPlan> plans = plan_entries(zip.entries);
  const std::size_t workers = order_matters(plans) ? 1 : worker_count(plans.size());
  console::ProgressSink progress(console::ProgressAction::Extract, total, nullptr, json_progress);
  ParallelExtraction extraction(file, file_size, source, plans, zip.entries, place, progress,
                                workers);
  TRY(extraction.run(archive, source));
  progress.finished();
  return {};
}

} // namespace brv::extract
