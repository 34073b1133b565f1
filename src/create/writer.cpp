// The archive is written front to back in one pass: collection, hashing and
// the metadata are complete before the header is written, so it is written
// once with its final metadata length. The payload's compression begins as
// soon as the digests are in, while the table of contents is encoded and
// compressed beside it; its output waits in memory until the header and the
// table are written in front of it. It is written to a new file
// beside the output and moved over the output only once it is complete, so
// that a failed or interrupted create never leaves a broken archive at the
// output path nor destroys the one that was there. Where a new file would
// change what the output is (the other names of a file with several links,
// a pipe or device) or cannot be made (a folder that takes no new file,
// around an archive that may be written), the old file is written over in
// place instead.
#include <console/progress_bar.hpp>
#include <create/background_writer.hpp>
#include <create/collect.hpp>
#include <create/hash.hpp>
#include <create/solid_stream.hpp>
#include <create/writer.hpp>
#include <engine/engine.hpp>
#include <format/container.hpp>
#include <platform/file.hpp>
#include <platform/folder.hpp>
#include <platform/fs.hpp>
#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <platform/terminal.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>
#include <util/ordered_work.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brv::create {

namespace {

// The archive goes out in large pieces from a thread of its own; low-memory
// mode keeps that small.
constexpr std::size_t ARCHIVE_BUFFER_SIZE = 4 * 1024 * 1024;
constexpr std::size_t ARCHIVE_BUFFERS = 4;
constexpr std::size_t LOW_MEMORY_ARCHIVE_BUFFER_SIZE = 256 * 1024;
constexpr std::size_t LOW_MEMORY_ARCHIVE_BUFFERS = 2;
// The payload's compressed bytes held while the table is compressed, at
// most; the codec then waits for the table.
constexpr std::size_t HELD_PAYLOAD_LIMIT = 64 * 1024 * 1024;

// Passes writes on and counts the bytes: the archive's size.
class CountingWriter final : public util::Writer
{
public:
  explicit CountingWriter(util::Writer& inner)
    : m_inner(inner)
  {
  }

  Status write_all(std::span<const std::byte> data) override
  {
    TRY(m_inner.write_all(data));
    m_count += data.size();
    return {};
  }
  Status flush() override { return m_inner.flush(); }

  std::uint64_t count() const { return m_count; }

private:
  util::Writer& m_inner;
  std::uint64_t m_count = 0;
};

Status write_header(util::Writer& out, std::span<const std::byte> metadata)
{
  TRY(out.write_all(util::as_bytes(format::MAGIC_V2)));
  TRY(out.write_all(util::store_le<std::uint64_t>(metadata.size())));
  return out.write_all(metadata);
}

// Longest file name the usual file systems take: 255 bytes on the Linux
// ones, 255 UTF-16 units on NTFS (never more than the UTF-8 bytes).
constexpr std::size_t FILE_NAME_LIMIT = 255;
constexpr std::string_view PARTIAL_MARK = ".brv-tmp-";
// Random characters the folder appends to the prefix.
constexpr std::size_t UNIQUE_SUFFIX_LENGTH = 12;

// ".<output name>.brv-tmp-", with the output name cut short (at a character
// boundary, marked by "~") where the whole temporary name would otherwise
// pass the file-name limit, so that every output name that can be created
// can also be written.
std::string partial_prefix(std::string_view output_name)
{
  constexpr std::size_t room = FILE_NAME_LIMIT - 1 - PARTIAL_MARK.size() - UNIQUE_SUFFIX_LENGTH;
  std::string prefix = ".";
  if (output_name.size() <= room) {
    prefix += output_name;
  } else {
    std::size_t keep = room - 1;
    while (keep > 0 && (static_cast<unsigned char>(output_name[keep]) & 0xC0) == 0x80) {
      --keep; // not inside a UTF-8 sequence
    }
    prefix += output_name.substr(0, keep);
    prefix += '~';
  }
  prefix += PARTIAL_MARK;
  return prefix;
}

// Links followed at most from the output to the file it stands for, as many
// as the system follows itself.
constexpr int LINK_HOPS_LIMIT = 40;

// Where the archive goes: the output path with its final links followed, so
// that an output that is a link has its target replaced, as writing through
// the link would; and what is there now.
struct OutputTarget
{
  std::filesystem::path path;
  std::optional<platform::FileType> existing; // nothing there (or unknown)
  std::uint64_t links = 1;                    // names of the existing file
};

// Where the archive is written: the output path with its links followed, and
// what is there now. An output path that names a folder, or no file at all ("out/", ".",
// ".."), fails before any work, with the error creating the file there would
// give. The output is the path as the system takes the typed one, so that
// the archive lands where any other program would have written it: on
// Windows "nul.brv" may be the NUL device, which is written to like any
// device, and "backup.brv." is "backup.brv".
Result<OutputTarget> resolve_output_target(const std::filesystem::path& output)
{
  const std::filesystem::path name = output.filename();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(platform::is_a_folder_error());
  }
  const platform::TypedPath typed = platform::typed_path(output);
  if (typed.device) {
    return OutputTarget{ typed.path, platform::FileType::Other };
  }
  OutputTarget target{ typed.path, std::nullopt };
  for (int hops = 0;; ++hops) {
    const Result<platform::FileStatus> own = platform::symlink_status(target.path);
    if (!own || own->type != platform::FileType::Symlink) {
      break;
    }
    if (hops == LINK_HOPS_LIMIT) {
      // A loop, or too long a chain: following it fails as the system
      // says ("Too many levels of symbolic links").
      TRY(platform::status(target.path));
      break;
    }
    // A link that cannot be read (a junction on Windows) is left to the
    // status below.
    const Result<std::filesystem::path> link = platform::read_link(target.path);
    if (!link) {
      break;
    }
    target.path = link->is_absolute() ? *link : target.path.parent_path() / *link;
  }
  const Result<platform::FileStatus> status = platform::status(target.path);
  if (status) {
    if (status->type == platform::FileType::Directory) {
      return std::unexpected(platform::is_a_folder_error());
    }
    target.existing = status->type;
    target.links = status->links;
  }
  return target;
}

// The archive being written, under a name that says what it is, in the
// output's folder (so that moving it into place is one rename on one
// volume); removed unless it was moved into place. An existing file's
// owner, group and permissions carry over to the new archive, as far as the
// system allows.
//
// Some outputs are written to as they are, truncated, as the file was
// before: a special file (a device, a pipe), which a new file would take
// away what it is for; a file with other hard links, which would otherwise
// keep the old archive under their names; and a file whose folder refuses
// a new one while the file itself may be written. A failure there leaves
// what was written so far.
class PartialArchive
{
public:
  // The archive written to an open stream (standard output) as it goes.
  static PartialArchive stream(platform::File file)
  {
    return PartialArchive(std::nullopt, {}, { std::move(file), {}, {} });
  }

  // The archive's own file: beside the output, or the output itself. It is
  // written once, front to back, and not read back, so that its writes may
  // skip the file cache (see BackgroundWriter); a standard stream is left as
  // the caller opened it.
  static Result<PartialArchive> create(const OutputTarget& target)
  {
    Result<PartialArchive> archive = open_file(target);
    if (archive) {
      (void)archive->file().begin_direct_writes();
    }
    return archive;
  }

private:
  static Result<PartialArchive> open_file(const OutputTarget& target)
  {
    const bool regular = target.existing == platform::FileType::Regular;
    if (target.existing == platform::FileType::Other || (regular && target.links > 1)) {
      return in_place(target);
    }
    Result<PartialArchive> beside = beside_output(target);
    if (!beside && regular && platform::is_access_denied(beside.error())) {
      Result<PartialArchive> over = in_place(target);
      if (over) {
        return over;
      }
    }
    return beside;
  }

public:
  PartialArchive(PartialArchive&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_name(std::move(other.m_name))
    , m_unique(std::move(other.m_unique))
    , m_owned(std::exchange(other.m_owned, false))
  {
  }
  PartialArchive& operator=(PartialArchive&&) = delete;
  ~PartialArchive()
  {
    if (m_owned) {
      m_unique.file.close();
      (void)m_folder->remove_file(m_unique.name);
    }
  }

  platform::File& file() { return m_unique.file; }

  // Closes the complete archive and moves it over the output. Its data
  // reaches the device first: otherwise a crash soon after could leave the
  // new name with missing data, where the old archive was whole.
  Status commit()
  {
    if (m_folder) {
      TRY(m_unique.file.sync());
    }
    TRY(m_unique.file.close_checked());
    if (m_folder) {
      TRY(m_folder->rename(m_unique.name, m_name));
    }
    m_unique.removal.release(); // the name is the archive's now
    m_owned = false;
    return {};
  }

private:
  static Result<PartialArchive> in_place(const OutputTarget& target)
  {
    TRY_ASSIGN(platform::File file, platform::File::create(target.path));
    return PartialArchive(std::nullopt, {}, { std::move(file), {}, {} });
  }

  static Result<PartialArchive> beside_output(const OutputTarget& target)
  {
    std::filesystem::path folder_path = target.path.parent_path();
    if (folder_path.empty()) {
      folder_path = ".";
    }
    TRY_ASSIGN(platform::Folder folder, platform::Folder::open(folder_path));
    std::string name = platform::utf8_of(target.path.filename());
    TRY_ASSIGN(platform::Folder::UniqueFile unique,
               folder.create_unique_file(partial_prefix(name)));
    PartialArchive archive(std::move(folder), std::move(name), std::move(unique));
    if (target.existing == platform::FileType::Regular) {
      TRY(archive.file().copy_owner_and_permissions_from(target.path));
    }
    return archive;
  }

  PartialArchive(std::optional<platform::Folder> folder,
                 std::string name,
                 platform::Folder::UniqueFile unique)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_unique(std::move(unique))
    , m_owned(m_folder.has_value())
  {
  }

  std::optional<platform::Folder> m_folder; // none when written in place
  std::string m_name;                       // the output's name in m_folder
  platform::Folder::UniqueFile m_unique;
  bool m_owned = true;
};

using Next = util::OrderedWork::Next;

// What the archive's start needs: the digests of the hashing pass, and the
// table of contents encoded and compressed into the archive's metadata (at
// the format's level 9, about a tenth of a second for 30,000 entries). On a
// thread beside the payload's compression, which starts once the order is
// known and checks each file against its digest as soon as it is in.
class ArchiveStartItem final : public util::OrderedWork::Item
{
public:
  struct Hashing
  {
    const std::vector<InputEntry>& entries;
    HashPool& pool;
    std::uint64_t total = 0;
    bool json_progress = false;
    FirstDigests& digests;
  };

  ArchiveStartItem(Hashing hashing, format::BrivaneArchiveTOC& toc)
    : m_hashing(hashing)
    , m_toc(toc)
  {
  }

  // Set once the work has ended, failed or not.
  std::atomic<bool> ended{ false };
  // Final once the work has ended without a failure.
  std::vector<std::byte> metadata;

  Result<Next> work(std::size_t /*worker*/) override
  {
    struct Mark
    {
      std::atomic<bool>& ended;
      ~Mark() { ended.store(true, std::memory_order_release); }
    } mark{ ended };
    TRY_ASSIGN(m_toc.files,
               hash_records(m_hashing.entries, m_hashing.pool, m_hashing.total,
                            m_hashing.json_progress, system_progress_clock(), &m_hashing.digests));
    const std::vector<std::byte> encoding = format::encode_toc(m_toc);
    if (encoding.size() > format::METADATA_LIMIT) {
      return fail(ErrorCategory::InvalidInput, "Archive metadata exceeds 64 MiB");
    }
    TRY_ASSIGN(metadata, format::compress_metadata(encoding));
    return Next::Done;
  }

private:
  Hashing m_hashing;
  format::BrivaneArchiveTOC& m_toc;
};

// Where the payload is written: the archive, once its header and table are
// written; before that, memory, up to a limit, so that the payload's
// compression need not wait for the hashing and the table. The archive file
// is created only when the table is ready, so that the hashing's and the
// table's failures come first, as the order of the file has them.
// Everything here runs on the caller's thread, but for the archive start's
// own work.
class ArchiveOutput final : public util::Writer
{
public:
  // Writes to `target`, or to `stream` when given.
  ArchiveOutput(std::optional<OutputTarget> target,
                std::optional<platform::File> stream,
                bool low_memory)
    : m_target(std::move(target))
    , m_stream(std::move(stream))
    , m_low_memory(low_memory)
  {
  }
  ArchiveOutput(const ArchiveOutput&) = delete;
  ArchiveOutput& operator=(const ArchiveOutput&) = delete;

  // Begins the work of the archive's start, on a thread of its own where
  // one is granted and memory allows; otherwise it runs when the archive is
  // opened. What it works on stays as it is until the archive is open.
  void start(ArchiveStartItem::Hashing hashing, format::BrivaneArchiveTOC& toc)
  {
    const bool beside = !m_low_memory;
    m_table_work.emplace(util::OrderedWork::Limits{ .threads = beside ? 1u : 0u });
    auto item = std::make_unique<ArchiveStartItem>(hashing, toc);
    m_table = item.get();
    m_table_work->add(std::move(item));
    m_hold_limit = beside && m_table_work->workers() > 0 ? HELD_PAYLOAD_LIMIT : 0;
  }

  // Whether the start's work runs beside the payload.
  bool beside() const { return m_hold_limit > 0; }

  bool is_open() const { return m_out != nullptr; }

  // Opens the archive when the table is ready, without waiting for it. A
  // failure is kept for the next write, or open().
  void open_if_ready()
  {
    if (!m_out && !m_failure && m_table->ended.load(std::memory_order_acquire)) {
      (void)open();
    }
  }

  // Waits for the table, then creates the archive, writes its header and
  // table, and the payload held so far.
  Status open()
  {
    if (m_out) {
      return {};
    }
    if (!m_failure) {
      m_failure = open_archive();
    }
    return *m_failure;
  }

  Status write_all(std::span<const std::byte> data) override
  {
    if (!m_out) {
      open_if_ready();
    }
    if (!m_out) {
      if (!m_failure && m_held_size + data.size() <= m_hold_limit) {
        m_held.emplace_back(data.begin(), data.end());
        m_held_size += data.size();
        return {};
      }
      TRY(open());
    }
    return m_out->write_all(data);
  }

  Status flush() override
  {
    TRY(open());
    return m_out->flush();
  }

  Status commit() { return m_partial->commit(); }
  std::uint64_t count() const { return m_counting ? m_counting->count() : 0; }

private:
  Status open_archive()
  {
    TRY(m_table_work->wait_for(m_table->index(), [] { return false; }));
    const std::vector<std::byte> metadata = std::move(m_table->metadata);
    m_table_work->retire(m_table->index());
    m_table = nullptr;
    m_table_work.reset();
    if (m_stream) {
      m_partial.emplace(PartialArchive::stream(*std::move(m_stream)));
      m_stream.reset();
    } else {
      Result<PartialArchive> created = PartialArchive::create(*m_target);
      if (!created) {
        return std::unexpected(std::move(created).error());
      }
      m_partial.emplace(*std::move(created));
    }
    m_background.emplace(m_partial->file(),
                         m_low_memory ? LOW_MEMORY_ARCHIVE_BUFFER_SIZE : ARCHIVE_BUFFER_SIZE,
                         m_low_memory ? LOW_MEMORY_ARCHIVE_BUFFERS : ARCHIVE_BUFFERS);
    m_counting.emplace(*m_background);
    TRY(write_header(*m_counting, metadata));
    m_out = &*m_counting;
    while (!m_held.empty()) {
      TRY(m_out->write_all(m_held.front()));
      m_held.pop_front();
    }
    m_held_size = 0;
    return {};
  }

  std::optional<OutputTarget> m_target;
  std::optional<platform::File> m_stream;
  const bool m_low_memory;

  // Destroyed after the archive's writer and file (declared below): the
  // table's thread ends before its item goes.
  std::optional<util::OrderedWork> m_table_work;
  ArchiveStartItem* m_table = nullptr; // alive until the archive is opened

  std::deque<std::vector<std::byte>> m_held;
  std::size_t m_held_size = 0;
  std::size_t m_hold_limit = 0;

  // The archive's writer ends before its file goes.
  std::optional<PartialArchive> m_partial;
  std::optional<BackgroundWriter> m_background;
  std::optional<CountingWriter> m_counting;
  util::Writer* m_out = nullptr;   // set once the archive is open
  std::optional<Status> m_failure; // of opening the archive, once tried
};

} // namespace

Status check_standard_output()
{
  if (platform::stdout_is_terminal()) {
    return fail(ErrorCategory::InvalidInput,
                "Standard output is a terminal: redirect it to a file or a pipe for the archive");
  }
  return {};
}

Result<CreatedArchive> create_archive(const CreateRequest& request)
{
  // Decided once, so that the codec and the program's own buffers agree;
  // low-memory mode keeps the latter small as well.
  const engine::Resources resources = engine::current_resources();
  const bool low_memory = resources.mode == engine::EngineMode::LowMemory;
  const unsigned hash_threads = hash_threads_for(resources.processors);
  // Files are hashed as the walk finds them; the pool's threads and buffers
  // go once the archive's start is written.
  std::optional<HashPool> hashes(std::in_place,
                                 low_memory ? std::min(2u, hash_threads) : hash_threads);
  // Standard output is opened, and refused when a terminal, before any work.
  const bool to_stream = platform::names_standard_stream(request.output);
  std::optional<platform::File> stream_file;
  std::optional<OutputTarget> target;
  std::optional<CollectedInputs> collected_inputs;
  if (to_stream) {
    TRY(check_standard_output());
    TRY_ASSIGN(stream_file, platform::File::standard_output());
    const Result<platform::FileStatus> stream_status = stream_file->status();
    TRY_ASSIGN(collected_inputs, collect_inputs_for_stream(
                                   stream_status ? std::optional(*stream_status) : std::nullopt,
                                   request.inputs, &*hashes));
  } else {
    TRY_ASSIGN(collected_inputs, collect_inputs(request.output, request.inputs, &*hashes));
    TRY_ASSIGN(target, resolve_output_target(request.output));
  }
  CollectedInputs& collected = *collected_inputs;

  std::unique_ptr<console::ProgressBar> bar;
  if (request.progress.show_bar) {
    bar = std::make_unique<console::ProgressBar>(collected.total, console::BarStyle::Create,
                                                 "Compressing with Brivane...");
  }

  format::BrivaneArchiveTOC toc;
  toc.method = request.method;
  toc.total_uncompressed_bytes = collected.total;
  toc.comment = request.comment ? *request.comment : std::string(format::DEFAULT_COMMENT);
  FirstDigests digests(collected.entries.size());
  // The stream starts reading at its first read. Its entries are those the
  // hashing pass goes through beside it, read by both, changed by neither.
  SolidInputStream stream(std::move(collected.entries), digests, bar.get(),
                          request.progress.json_progress, collected.total, system_progress_clock(),
                          read_ahead_for(low_memory, resources.processors));
  // Declared after the stream: the archive's start, which reads its
  // entries, ends before the stream goes.
  ArchiveOutput output(std::move(target), std::move(stream_file), low_memory);
  output.start(
    { stream.entries(), *hashes, collected.total, request.progress.json_progress, digests }, toc);
  if (!output.beside()) {
    // Memory kept small, or no thread to spare: the hashing and the table
    // first, as the file has them.
    TRY(output.open());
    hashes.reset();
  }
  // The compression's progress is shown once the archive is open: until
  // then the hashing's progress, and a failure of the hashing, the table or
  // the archive's creation, come first, before any of it.
  std::uint64_t consumed = 0;
  const Status payload = engine::compress_payload(stream, output, request.method, resources,
                                                  collected.total, [&](std::uint64_t bytes) {
                                                    consumed = std::max(consumed, bytes);
                                                    output.open_if_ready();
                                                    if (output.is_open()) {
                                                      stream.consumed(bytes);
                                                    }
                                                  });
  TRY(output.open());
  hashes.reset();
  TRY(payload);
  stream.consumed(consumed);
  TRY(output.flush());
  TRY(output.commit());

  if (bar) {
    bar->finish_with_message("Archive created successfully!");
  }
  if (request.progress.json_progress) {
    console::write_progress_line(
      console::finished_line(console::ProgressAction::Compress, collected.total));
  }
  return CreatedArchive{ std::move(toc), output.count() };
}

} // namespace brv::create
