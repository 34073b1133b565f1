#pragma once

// Archives read from standard input ("-"). The first bytes are read to tell
// what the archive is, and the rest follows as a stream. A native archive is
// extracted as it arrives, since its table of contents comes before the
// payload; a ZIP archive's central directory is at its end, and the RAR
// tool reads a file of its own, so those are copied whole to a file in the
// system's temporary folder first (SpooledArchive).

#include <platform/file.hpp>
#include <platform/folder.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace brv::extract {

class StandardInput final : public util::Reader
{
public:
  // The bytes read ahead to recognise an archive.
  static constexpr std::size_t HEAD_SIZE = 8;

  // Standard input as an archive, with its first bytes read. A terminal
  // there is refused: an archive is never typed.
  static Result<StandardInput> open();

  // The first bytes: HEAD_SIZE of them, fewer only when the input is
  // shorter. `read` still delivers them first.
  std::span<const std::byte> head() const { return std::span(m_head).first(m_head_size); }

  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  explicit StandardInput(platform::File file)
    : m_file(std::move(file))
  {
  }

  platform::File m_file;
  std::array<std::byte, HEAD_SIZE> m_head{};
  std::size_t m_head_size = 0;
  std::size_t m_head_pos = 0;
};

// An archive copied whole from a stream to a new file in the system's
// temporary folder, readable by its owner only, under a name of its own
// ("brivvane-stdin-" and random characters). The file goes when this object
// goes, on every way out of the command, and an interrupt removes it before
// (platform/interrupt.hpp).
class SpooledArchive
{
public:
  static Result<SpooledArchive> copy(util::Reader& source);

  SpooledArchive(SpooledArchive&& other) noexcept;
  SpooledArchive& operator=(SpooledArchive&&) = delete;
  SpooledArchive(const SpooledArchive&) = delete;
  SpooledArchive& operator=(const SpooledArchive&) = delete;
  ~SpooledArchive();

  const std::filesystem::path& path() const { return m_path; }

private:
  SpooledArchive(platform::Folder folder, platform::Folder::UniqueFile unique);

  std::optional<platform::Folder> m_folder; // none once moved from
  platform::Folder::UniqueFile m_unique;
  std::filesystem::path m_path;
};

} // namespace brv::extract
