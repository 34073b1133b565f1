/*
 * Reads the first bytes of standard input ahead and replays them, and keeps a stream's whole
 * content in a temporary file for as long as its object lives. `open` fills the head and `read`
 * drains it before turning to the file, so an unread StandardInput handed to `copy` is spooled
 * from its very first byte. The folder handle marks ownership of the spooled file: the
 * SpooledArchive that holds it removes the file when destroyed.
 */
#include <extract/standard_input.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <platform/terminal.hpp>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace brv::extract {

namespace {

constexpr std::string_view SPOOL_PREFIX = "brivvane-stdin-";
constexpr std::size_t COPY_BUFFER_SIZE = 1024 * 1024;

} // namespace

Result<StandardInput> StandardInput::open()
{
  if (platform::stdin_is_terminal()) {
    return fail(ErrorCategory::InvalidInput,
                "Standard input is a terminal: pipe or redirect the archive into it");
  }
  TRY_ASSIGN(platform::File file, platform::File::standard_input());
  StandardInput input(std::move(file));
  // A pipe may deliver the first bytes in several pieces.
  while (input.m_head_size < HEAD_SIZE) {
    // Asks only for the unfilled rest: after a read of 3 bytes the next asks for 5.
    TRY_ASSIGN(const std::size_t got,
               input.m_file.read(std::span(input.m_head).subspan(input.m_head_size)));
    if (got == 0) {
      break;
    }
    input.m_head_size += got;
  }
  return input;
}

Result<std::size_t> StandardInput::read(std::span<std::byte> buffer)
{
  if (m_head_pos < m_head_size) {
    // Head and file are not joined in one call: with 8 head bytes left, a buffer of 100 gets 8,
    // and the next call reads the file.
    const std::size_t n = std::min(buffer.size(), m_head_size - m_head_pos);
    std::memcpy(buffer.data(), m_head.data() + m_head_pos, n);
    m_head_pos += n;
    return n;
  }
  return m_file.read(buffer);
}

Result<SpooledArchive> SpooledArchive::copy(util::Reader& source)
{
  TRY_ASSIGN(const std::filesystem::path temp, platform::temp_directory());
  TRY_ASSIGN(platform::Folder folder, platform::Folder::open(temp));
  TRY_ASSIGN(platform::Folder::UniqueFile unique,
             folder.create_unique_file(SPOOL_PREFIX, /*owner_only=*/true));
  // From here on the destructor removes the file, whatever fails.
  SpooledArchive spooled(std::move(folder), std::move(unique));
  spooled.m_path = temp / platform::path_from_utf8(spooled.m_unique.name);
  std::vector<std::byte> buffer(COPY_BUFFER_SIZE);
  for (;;) {
    TRY_ASSIGN(const std::size_t got, source.read(buffer));
    if (got == 0) {
      break;
    }
    TRY(spooled.m_unique.file.write_all(std::span(buffer).first(got)));
  }
  TRY(spooled.m_unique.file.close_checked());
  return spooled;
}

SpooledArchive::SpooledArchive(platform::Folder folder, platform::Folder::UniqueFile unique)
  : m_folder(std::move(folder))
  , m_unique(std::move(unique))
{
}

// The exchange matters: moving from an optional leaves it engaged, and the moved-from object's
// destructor would then go on to remove the file.
SpooledArchive::SpooledArchive(SpooledArchive&& other) noexcept
  : m_folder(std::exchange(other.m_folder, std::nullopt))
  , m_unique(std::move(other.m_unique))
  , m_path(std::move(other.m_path))
{
}

SpooledArchive::~SpooledArchive()
{
  if (!m_folder) {
    return;
  }
  m_unique.file.close();
  // Removed before the registration ends, so that no interrupt finds the
  // file left behind; one between the two tries to remove it again.
  (void)m_folder->remove_file(m_unique.name);
  m_unique.removal.release();
}

} // namespace brv::extract
