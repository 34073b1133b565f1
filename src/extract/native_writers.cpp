#include <engine/x86_filter.hpp>
#include <extract/native_writers.hpp>
#include <extract/x86_stream_decoder.hpp>
#include <platform/interrupt.hpp>
#include <platform/system.hpp>
#include <util/blake3.hpp>

#include <algorithm>
#include <exception>
#include <new>

namespace brv::extract {

namespace {

using Next = util::OrderedWork::Next;

// The name of a file being decoded beside its target, before random
// characters.
constexpr std::string_view PARTIAL_PREFIX = ".brivvane-partial-";
// More writers than this gain nothing: the single decoding thread cannot
// keep them busy.
constexpr std::size_t WRITER_LIMIT = 8;
// Buffers kept for reuse: from 4 KiB to 1 MiB, at most 8 MiB of them.
constexpr std::size_t SMALLEST_CLASS = 12;
constexpr std::size_t LARGEST_CLASS = 20;
constexpr std::size_t SPARE_LIMIT = 8u << 20;

std::size_t size_class(std::size_t size)
{
  std::size_t log = SMALLEST_CLASS;
  while ((std::size_t{ 1 } << log) < size) {
    ++log;
  }
  return log;
}

Error checksum_failed(const std::string& relative_path)
{
  return Error{ ErrorCategory::InvalidData, "Checksum verification FAILED for: " + relative_path };
}

void count_reads(console::ProgressSink& progress,
                 const format::FileMetadata& entry,
                 const std::vector<std::uint32_t>& reads)
{
  for (const std::uint32_t n : reads) {
    progress.counted(n, entry.relative_path);
  }
}

} // namespace

// One entry of a batch: a folder, or a whole file and whether its bytes
// proved right.
struct Member
{
  const format::FileMetadata* entry = nullptr;
  const std::string* path = nullptr;
  bool folder = false;
  WholeFile file;
  bool proven = false;
  std::optional<PreparedFile> prepared; // written ahead, to be placed in turn
};

// Folders and whole files: hashed (and decoded) beside other work, then made
// and written in order.
class NativeWriters::Batch final : public util::OrderedWork::Item
{
public:
  explicit Batch(NativeWriters& owner)
    : m_owner(owner)
  {
  }

  std::vector<Member> members;

  Result<Next> work(std::size_t /*worker*/) override
  {
    for (Member& member : members) {
      if (member.folder) {
        continue;
      }
      if (!member.file.failure) {
        prove(member);
      }
      prepare(member);
    }
    return Next::Done;
  }

  Result<Next> effect(std::size_t /*worker*/) override
  {
    // An interrupt removes the files of later entries written ahead: it
    // waits for this turn, and no later one begins.
    const platform::InterruptHold hold;
    for (Member& member : members) {
      const Status status = take_effect(member);
      member.prepared.reset();
      if (member.file.bytes.data) {
        m_owner.give_back(std::move(member.file.bytes));
      }
      if (!status) {
        // Nothing of a later entry stays.
        m_owner.m_prepared.withdraw();
        return std::unexpected(status.error());
      }
    }
    return Next::Done;
  }

private:
  static void prove(Member& member)
  {
    const std::span<std::byte> data = member.file.bytes.bytes();
    if (member.file.kind == FileKind::FilteredHeld) {
      engine::x86_filter_decode(data);
    }
    member.proven = util::Blake3::hash(data) == member.entry->blake3_hash;
  }

  // Writes the file ahead of its turn where it will be written in its turn:
  // a filtered file only once proven.
  void prepare(Member& member)
  {
    const WholeFile& file = member.file;
    if (file.kind == FileKind::FilteredHeld && (file.failure || !member.proven)) {
      return;
    }
    if (m_owner.m_work.failed()) {
      return;
    }
    std::optional<PreparedFile> prepared = m_owner.m_prepared.prepare(*member.path);
    if (prepared && prepared->write(member.file.bytes.bytes()) && prepared->close()) {
      member.prepared = std::move(prepared);
    }
  }

  // Puts the file in place: the prepared one where it can take the name,
  // else written now.
  Status write(Member& member)
  {
    if (member.prepared) {
      const Result<FileTarget> target =
        m_owner.m_place.file_target(*member.path, &member.prepared->folder());
      if (target && member.prepared->place(*target)) {
        // Marked as it takes its name, as a file created in turn is.
        return m_owner.m_mark.apply(*target->folder, target->name);
      }
      member.prepared.reset();
    }
    return m_owner.retried([&]() -> Status {
      TRY_ASSIGN(const FileTarget target, m_owner.m_place.file_target(*member.path));
      TRY_ASSIGN(platform::File out, m_owner.m_mark.create(target));
      return out.write_all(member.file.bytes.bytes());
    });
  }

  Status take_effect(Member& member)
  {
    const format::FileMetadata& entry = *member.entry;
    if (member.folder) {
      return m_owner.retried([&] { return m_owner.m_place.make_folder(*member.path); });
    }
    WholeFile& file = member.file;
    if (file.kind == FileKind::FilteredHeld) {
      // Written only once proven; counted whole, before.
      if (file.failure) {
        return std::unexpected(*file.failure);
      }
      m_owner.m_progress.counted(entry.uncompressed_size, entry.relative_path);
      if (!member.proven) {
        return std::unexpected(checksum_failed(entry.relative_path));
      }
    } else {
      count_reads(m_owner.m_progress, entry, file.bytes.reads);
    }
    Status written = write(member);
    // After a failure of the payload, what arrived stays as it is, and the
    // payload's error is the one.
    if (file.failure) {
      return std::unexpected(*file.failure);
    }
    TRY(written);
    if (file.kind == FileKind::Plain && !member.proven) {
      return std::unexpected(checksum_failed(entry.relative_path));
    }
    return {};
  }

  NativeWriters& m_owner;
};

// A file written piece by piece as the payload gives them.
struct NativeWriters::Streamed
{
  const format::FileMetadata* entry = nullptr;
  const std::string* path = nullptr;
  FileKind kind = FileKind::Plain;
  bool opened = false;
  std::optional<FileTarget> target;
  std::optional<platform::File> file;                  // Plain
  std::optional<platform::Folder::UniqueFile> partial; // FilteredStreamed
  X86StreamDecoder filter;
  util::Blake3 hasher;
  std::uint64_t written = 0; // to the file, or to `partial`

  // A filtered file not proven and renamed goes.
  ~Streamed() { remove_partial(); }

  void remove_partial()
  {
    if (partial) {
      partial->file.close();
      (void)target->folder->remove_file(partial->name);
      partial.reset();
    }
  }
};

// One piece of a streamed file, or its end: nothing to do beside other
// work, all of it in order.
class NativeWriters::StreamedPiece final : public util::OrderedWork::Item
{
public:
  StreamedPiece(NativeWriters& owner, std::shared_ptr<Streamed> file)
    : m_owner(owner)
    , m_file(std::move(file))
  {
  }

  std::optional<Piece> piece;
  bool last = false;
  std::optional<Error> failure; // of the payload, with the last

  Result<Next> work(std::size_t /*worker*/) override { return Next::Done; }

  Result<Next> effect(std::size_t /*worker*/) override
  {
    // An interrupt removes the files of later entries written ahead: it
    // waits for this turn, and no later one begins.
    const platform::InterruptHold hold;
    Status status = write();
    if (piece && piece->data) {
      m_owner.give_back(std::move(*piece));
    }
    if (status && last) {
      status = end();
    }
    if (!status) {
      m_file->remove_partial();
      // Nothing of a later entry stays.
      m_owner.m_prepared.withdraw();
    }
    TRY(status);
    return Next::Done;
  }

private:
  Status open()
  {
    Streamed& f = *m_file;
    f.remove_partial(); // of an attempt before
    TRY_ASSIGN(f.target, m_owner.m_place.file_target(*f.path));
    if (f.kind == FileKind::Plain) {
      TRY_ASSIGN(f.file, m_owner.m_mark.create(*f.target));
      return {};
    }
    if (f.target->discards()) {
      return {}; // decoded and proven only
    }
    TRY_ASSIGN(f.partial, f.target->folder->create_unique_file(PARTIAL_PREFIX));
    // The new file is marked before it takes the target's place: the rename
    // carries its streams along.
    return m_owner.m_mark.apply(*f.target->folder, f.partial->name);
  }

  // Writes `data` where the file ends now, again from there when the first
  // attempt fails and withdrawing prepared files may have made room.
  Status append(platform::File& file, std::span<const std::byte> data)
  {
    Streamed& f = *m_file;
    bool again = false;
    const Status written = m_owner.retried([&]() -> Status {
      if (again) {
        TRY(file.seek(f.written));
      }
      again = true;
      return file.write_all(data);
    });
    if (written) {
      f.written += data.size();
    }
    return written;
  }

  Status emit(std::span<const std::byte> decoded)
  {
    m_file->hasher.update(decoded);
    if (!m_file->partial) {
      return {};
    }
    return append(m_file->partial->file, decoded);
  }

  Status write()
  {
    Streamed& f = *m_file;
    if (!f.opened) {
      f.opened = true;
      TRY(m_owner.retried([&] { return open(); }));
    }
    if (!piece) {
      return {};
    }
    if (f.kind == FileKind::Plain) {
      count_reads(m_owner.m_progress, *f.entry, piece->reads);
      f.hasher.update(piece->bytes());
      return append(*f.file, piece->bytes());
    }
    return emit(f.filter.decode(piece->bytes()));
  }

  Status end()
  {
    Streamed& f = *m_file;
    const format::FileMetadata& entry = *f.entry;
    if (f.kind == FileKind::Plain) {
      f.file->close();
      // After a failure of the payload, what arrived stays as it is.
      if (failure) {
        return std::unexpected(*failure);
      }
      if (f.hasher.finalize() != entry.blake3_hash) {
        return std::unexpected(checksum_failed(entry.relative_path));
      }
      return {};
    }
    if (failure) {
      return std::unexpected(*failure);
    }
    TRY(emit(f.filter.finish()));
    m_owner.m_progress.counted(entry.uncompressed_size, entry.relative_path);
    if (f.hasher.finalize() != entry.blake3_hash) {
      return std::unexpected(checksum_failed(entry.relative_path));
    }
    if (!f.partial) {
      return {};
    }
    TRY_ASSIGN(const platform::FileIdentity made, f.partial->file.identity());
    f.partial->file.close();
    TRY(m_owner.retried([&] { return f.target->replace_with(f.partial->name, made); }));
    f.partial.reset();
    return {};
  }

  NativeWriters& m_owner;
  std::shared_ptr<Streamed> m_file;
};

std::size_t writer_count()
{
  // At least two, so that one writer's system calls overlap another's
  // hashing even on a small machine.
  return std::clamp<std::size_t>(platform::usable_processor_count(), 2, WRITER_LIMIT);
}

NativeWriters::NativeWriters(std::size_t threads,
                             Destination& place,
                             console::ProgressSink& progress,
                             FileMark mark)
  : m_place(place)
  , m_progress(progress)
  , m_mark(std::move(mark))
  , m_prepared(place)
  , m_spare(LARGEST_CLASS + 1)
  , m_work({ .threads = threads, .ahead = ITEM_LIMIT, .bytes = BYTE_LIMIT, .effects = true })
{
}

NativeWriters::~NativeWriters() = default;

std::optional<Piece> NativeWriters::take(std::size_t size)
{
  if (!m_work.reserve(size)) {
    return std::nullopt;
  }
  const std::size_t log = size_class(size);
  if (log > LARGEST_CLASS) {
    return Piece{ std::unique_ptr<std::byte[]>(new std::byte[size]), 0, 0, {} };
  }
  const std::size_t capacity = std::size_t{ 1 } << log;
  {
    const std::lock_guard lock(m_spare_mutex);
    if (!m_spare[log].empty()) {
      Piece piece{ std::move(m_spare[log].back()), 0, capacity, {} };
      m_spare[log].pop_back();
      m_spare_bytes -= capacity;
      return piece;
    }
  }
  return Piece{ std::unique_ptr<std::byte[]>(new std::byte[capacity]), 0, capacity, {} };
}

void NativeWriters::give_back(Piece piece)
{
  if (piece.capacity == 0) {
    return;
  }
  const std::lock_guard lock(m_spare_mutex);
  if (m_spare_bytes + piece.capacity <= SPARE_LIMIT) {
    try {
      m_spare[size_class(piece.capacity)].push_back(std::move(piece.data));
      m_spare_bytes += piece.capacity;
    } catch (const std::bad_alloc&) {
      // No room to keep it: the piece is freed instead.
    }
  }
}

void NativeWriters::add_item(std::unique_ptr<util::OrderedWork::Item> item, std::uint64_t bytes)
{
  m_work.add(std::move(item), bytes);
}

void NativeWriters::add_folder(const format::FileMetadata& entry, const std::string& path)
{
  if (!m_batch) {
    m_batch = std::make_unique<Batch>(*this);
  }
  m_batch->members.push_back(Member{ &entry, &path, true, {}, false, std::nullopt });
  if (++m_batch_files >= BATCH_FILES) {
    flush();
  }
}

void NativeWriters::add_whole(WholeFile file)
{
  if (!m_batch) {
    m_batch = std::make_unique<Batch>(*this);
  }
  m_batch_bytes += file.bytes.size;
  const format::FileMetadata* entry = file.entry;
  const std::string* path = file.path;
  m_batch->members.push_back(Member{ entry, path, false, std::move(file), false, std::nullopt });
  if (++m_batch_files >= BATCH_FILES || m_batch_bytes >= BATCH_BYTES) {
    flush();
  }
}

void NativeWriters::flush()
{
  if (!m_batch) {
    return;
  }
  const std::size_t bytes = m_batch_bytes;
  m_batch_files = 0;
  m_batch_bytes = 0;
  add_item(std::move(m_batch), bytes);
}

std::shared_ptr<NativeWriters::Streamed> NativeWriters::begin(const format::FileMetadata& entry,
                                                              const std::string& path,
                                                              FileKind kind)
{
  flush();
  auto file = std::make_shared<Streamed>();
  file->entry = &entry;
  file->path = &path;
  file->kind = kind;
  return file;
}

void NativeWriters::add(const std::shared_ptr<Streamed>& file, Piece piece)
{
  auto item = std::make_unique<StreamedPiece>(*this, file);
  const std::size_t bytes = piece.size;
  item->piece = std::move(piece);
  add_item(std::move(item), bytes);
}

void NativeWriters::end(const std::shared_ptr<Streamed>& file, std::optional<Error> failure)
{
  auto item = std::make_unique<StreamedPiece>(*this, file);
  item->last = true;
  item->failure = std::move(failure);
  add_item(std::move(item), 0);
}

void NativeWriters::fail(Error error)
{
  flush();
  m_work.fail(SIZE_MAX - 1, std::move(error));
}

Status NativeWriters::finish()
{
  flush();
  return m_work.finish();
}

} // namespace brv::extract
