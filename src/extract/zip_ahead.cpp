/*
 * Keeps files written ahead of their turn under unique names in one folder. A writer calls
 * `begin`, fills the file and calls `end`; the file waits on a list until `take` claims it or
 * `withdraw` removes it, and the mutex lets just one of the two have it.
 */
#include <extract/zip_ahead.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace brv::extract {

namespace {

constexpr std::string_view PARTIAL_PREFIX = ".brivvane-partial-";

} // namespace

AheadFile::~AheadFile()
{
  if (!placed) {
    remove();
  }
}

void AheadFile::remove()
{
  // `withdraw` removes files whose destructors run later; that second call must do nothing.
  if (gone) {
    return;
  }
  gone = true;
  file.file.close();
  (void)folder->remove_file(file.name);
  file.removal.release();
}

AheadFiles::AheadFiles(std::shared_ptr<const platform::Folder> root)
  : m_root(std::move(root))
{
}

std::shared_ptr<AheadFile> AheadFiles::begin()
{
  {
    const std::lock_guard lock(m_mutex);
    if (!m_root || withdrawn()) {
      return nullptr;
    }
    ++m_writing;
  }
  Result<platform::Folder::UniqueFile> made = m_root->create_unique_file(PARTIAL_PREFIX);
  const std::lock_guard lock(m_mutex);
  if (!made) {
    // A failed start takes back its own count, so `end` is owed only for a file that was returned.
    if (--m_writing == 0) {
      m_idle.notify_all();
    }
    return nullptr;
  }
  auto file = std::make_shared<AheadFile>(m_root, std::move(*made));
  m_waiting.push_back(file);
  return file;
}

void AheadFiles::end()
{
  const std::lock_guard lock(m_mutex);
  if (--m_writing == 0) {
    m_idle.notify_all();
  }
}

bool AheadFiles::take(const std::shared_ptr<AheadFile>& file)
{
  const std::lock_guard lock(m_mutex);
  const auto found = std::find(m_waiting.begin(), m_waiting.end(), file);
  if (found == m_waiting.end()) {
    return false;
  }
  m_waiting.erase(found);
  return true;
}

bool AheadFiles::withdraw()
{
  std::unique_lock lock(m_mutex);
  m_withdrawn.store(true, std::memory_order_relaxed);
  // Waits for files still being written, so a thread between its own `begin` and `end` must not
  // call this.
  m_idle.wait(lock, [&] { return m_writing == 0; });
  const bool any = !m_waiting.empty();
  for (const std::shared_ptr<AheadFile>& file : m_waiting) {
    file->remove();
  }
  m_waiting.clear();
  return any;
}

} // namespace brv::extract
