#include <extract/prepared_files.hpp>
#include <platform/path.hpp>
#include <platform/system.hpp>

#include <algorithm>
#include <new>

namespace brv::extract {

struct PreparedFile::Record
{
  AheadFolder folder;
  std::string name;
  platform::FileIdentity identity;
  platform::InterruptRemoval removal; // after `folder`, which it must not outlive
  std::mutex mutex;                   // the file, `placed` and `removed`
  std::optional<platform::File> file; // while written
  bool placed = false;
  bool removed = false;
  bool listed = false; // in PreparedFiles::m_waiting, under its lock
  std::list<std::shared_ptr<Record>>::iterator entry;

  // With `mutex` held: closes and removes the file, when the name still
  // reaches it, and lets targets open what is at its name again.
  void remove_locked(Destination& place) noexcept
  {
    file.reset();
    try {
      if (const Result<platform::FileStatus> status = folder.folder->status(name);
          status && (!status->identity || *status->identity == identity)) {
        (void)folder.folder->remove_file(name);
      }
    } catch (const std::bad_alloc&) {
      // No memory to look: an interrupt would remove it, the run's end
      // does not.
    }
    place.forget_prepared(identity);
    removal.release();
    removed = true;
  }
};

PreparedFile::PreparedFile(PreparedFiles& owner, std::shared_ptr<Record> record)
  : m_owner(&owner)
  , m_record(std::move(record))
{
}

PreparedFile::PreparedFile(PreparedFile&&) noexcept = default;

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept
{
  if (this != &other) {
    drop();
    m_owner = other.m_owner;
    m_record = std::move(other.m_record);
  }
  return *this;
}

PreparedFile::~PreparedFile()
{
  drop();
}

void PreparedFile::drop()
{
  if (!m_record) {
    return;
  }
  {
    const std::lock_guard lock(m_record->mutex);
    if (!m_record->placed && !m_record->removed) {
      m_record->remove_locked(m_owner->m_place);
    }
  }
  m_owner->forget(m_record);
  m_record.reset();
}

Status PreparedFile::write(std::span<const std::byte> data)
{
  const std::lock_guard lock(m_record->mutex);
  if (m_record->removed || !m_record->file) {
    return fail(ErrorCategory::Other, "Prepared file withdrawn");
  }
  return m_record->file->write_all(data);
}

Status PreparedFile::close()
{
  const std::lock_guard lock(m_record->mutex);
  if (m_record->removed || !m_record->file) {
    return fail(ErrorCategory::Other, "Prepared file withdrawn");
  }
  Status closed = m_record->file->close_checked();
  m_record->file.reset();
  return closed;
}

const AheadFolder& PreparedFile::folder() const
{
  return m_record->folder;
}

bool PreparedFile::place(const FileTarget& target)
{
  bool placed = false;
  {
    const std::lock_guard lock(m_record->mutex);
    if (!m_record->removed) {
      m_record->file.reset();
      if (!target.shared && target.folder_key != 0 && target.folder_key == m_record->folder.key &&
          target.name == m_record->name) {
        target.adopt(m_record->identity);
        m_record->removal.release();
        m_record->placed = true;
        placed = true;
      } else {
        m_record->remove_locked(m_owner->m_place);
      }
    }
  }
  m_owner->forget(m_record);
  m_record.reset();
  return placed;
}

namespace {

// Besides the prepared files' folders: the destination's own open folders,
// the archive, the standard streams, a file being written by each writer,
// and a folder being opened by each.
constexpr std::uint64_t OTHER_HANDLES = 64;

std::size_t folder_limit()
{
  const std::optional<std::uint64_t> handles = platform::open_handle_limit();
  if (!handles) {
    return PreparedFiles::FOLDER_LIMIT;
  }
  const std::uint64_t spare = *handles > OTHER_HANDLES ? (*handles - OTHER_HANDLES) / 2 : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(spare, PreparedFiles::FOLDER_LIMIT));
}

} // namespace

PreparedFiles::PreparedFiles(Destination& place)
  : m_place(place)
  , m_folder_limit(folder_limit())
{
}

PreparedFiles::~PreparedFiles()
{
  withdraw();
}

std::optional<PreparedFile> PreparedFiles::prepare(std::string_view relative_path)
{
  try {
    return make(relative_path);
  } catch (const std::bad_alloc&) {
    // Made in turn instead, where memory runs short as it would anyway.
    return std::nullopt;
  }
}

std::optional<PreparedFile> PreparedFiles::make(std::string_view relative_path)
{
  const std::optional<std::uint64_t> key = m_place.ahead_key(relative_path);
  if (!key) {
    return std::nullopt;
  }
  std::shared_ptr<const platform::Folder> folder; // held already, for other files
  {
    const std::lock_guard lock(m_mutex);
    if (m_stopped || m_waiting.size() + m_making >= LIMIT) {
      return std::nullopt;
    }
    folder = hold_folder_locked(*key);
    if (!folder && m_folders.size() >= m_folder_limit) {
      return std::nullopt;
    }
    ++m_making;
  }
  // Ends the making however it ends, a throw included: withdraw() waits
  // for it, so that nothing it opens outlives a withdrawal. The folder is
  // given back then unless a record holds it.
  struct Making
  {
    PreparedFiles& files;
    std::optional<std::uint64_t> key; // of the folder held
    bool recorded = false;
    bool ended = false;

    void end_locked()
    {
      --files.m_making;
      if (key && !recorded) {
        files.release_folder_locked(*key);
      }
      files.m_made.notify_all();
      ended = true;
    }
    ~Making()
    {
      if (!ended) {
        const std::lock_guard lock(files.m_mutex);
        end_locked();
      }
    }
  } making{ *this, folder ? key : std::nullopt };

  if (!folder) {
    // Opened without any lock held; one open folder serves all the files
    // prepared in it.
    std::optional<AheadFolder> opened = m_place.open_ahead(relative_path, *key);
    if (!opened) {
      return std::nullopt;
    }
    const std::lock_guard lock(m_mutex);
    folder = hold_folder_locked(*key);
    if (!folder) {
      if (m_stopped || m_folders.size() >= m_folder_limit) {
        return std::nullopt;
      }
      folder = opened->folder;
      m_folders.emplace(*key, Held{ 1, folder });
    }
    making.key = key;
  }

  auto record = std::make_shared<PreparedFile::Record>();
  record->folder = AheadFolder{ std::move(folder), *key };
  const std::size_t slash = relative_path.find_last_of(platform::PATH_SEPARATORS);
  const std::string_view name =
    slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  Result<platform::Folder::UniqueFile> made = record->folder.folder->create_new_temporary(name);
  if (!made) {
    return std::nullopt;
  }
  record->name = std::move(made->name);
  record->removal = std::move(made->removal);
  const Result<platform::FileIdentity> identity = made->file.identity();
  record->file = std::move(made->file);
  if (!identity) {
    record->file.reset();
    (void)record->folder.folder->remove_file(record->name);
    record->removal.release();
    return std::nullopt;
  }
  record->identity = *identity;
  if (!m_place.note_prepared(record->identity)) {
    // An earlier entry's target has opened it since: its file now.
    record->file.reset();
    record->removal.release();
    return std::nullopt;
  }
  // From here the record gives the folder back (forget()), and removes the
  // file unless it is placed.
  making.recorded = true;
  PreparedFile prepared(*this, record);
  std::unique_lock lock(m_mutex);
  if (m_stopped) {
    // Withdrawn meanwhile: this one goes too, before withdraw() returns
    // (it waits for `making`).
    lock.unlock();
    prepared.drop();
    return std::nullopt;
  }
  m_waiting.push_front(record);
  record->entry = m_waiting.begin();
  record->listed = true;
  making.end_locked();
  return prepared;
}

std::shared_ptr<const platform::Folder> PreparedFiles::hold_folder_locked(std::uint64_t key)
{
  const auto found = m_folders.find(key);
  if (found == m_folders.end()) {
    return nullptr;
  }
  ++found->second.files;
  return found->second.folder;
}

void PreparedFiles::release_folder_locked(std::uint64_t key)
{
  const auto found = m_folders.find(key);
  if (found != m_folders.end() && --found->second.files == 0) {
    m_folders.erase(found);
  }
}

void PreparedFiles::forget(const std::shared_ptr<PreparedFile::Record>& record)
{
  const std::lock_guard lock(m_mutex);
  if (record->listed) {
    record->listed = false;
    m_waiting.erase(record->entry);
  }
  release_folder_locked(record->folder.key);
}

bool PreparedFiles::withdraw()
{
  std::unique_lock lock(m_mutex);
  m_stopped = true;
  // Files being made are removed by their makers, seeing the stop.
  bool any = m_making > 0;
  m_made.wait(lock, [&] { return m_making == 0; });
  for (const std::shared_ptr<PreparedFile::Record>& record : m_waiting) {
    const std::lock_guard record_lock(record->mutex);
    if (!record->placed && !record->removed) {
      record->remove_locked(m_place);
      any = true;
    }
    record->listed = false;
  }
  m_waiting.clear();
  return any;
}

} // namespace brv::extract
