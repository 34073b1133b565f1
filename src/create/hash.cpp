// The hashing pass reads every file once, before the archive exists, so that
// the whole table of contents (digests included) is known before the first
// byte is written.
#include <console/progress_line.hpp>
#include <create/hash.hpp>
#include <platform/file.hpp>
#include <util/blake3.hpp>

#include <algorithm>
#include <optional>

namespace brv::create {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;
constexpr std::size_t CHUNK_SIZE = 512 * 1024;

class HashPass
{
public:
  HashPass(std::uint64_t total, bool json_progress, const ProgressClock& clock)
    : m_clock(clock)
  {
    if (json_progress) {
      m_progress.emplace(console::ProgressAction::Hash, console::HASH_INTERVAL, total, m_clock());
    }
  }

  // Reads the file in pieces of up to 1 MiB and hashes each piece in chunks
  // of up to 512 KiB, as a 1 MiB buffered reader read 512 KiB at a time
  // would, but with one buffer for the whole pass: allocating and clearing
  // 1.5 MiB per file would cost more than hashing a small file.
  Result<util::Digest> hash_file(const InputEntry& entry)
  {
    TRY_ASSIGN(platform::File file, platform::File::open_read(entry.source_path));
    util::Blake3 hasher;
    for (;;) {
      TRY_ASSIGN(const std::size_t n, file.read(m_buffer));
      if (n == 0) {
        return hasher.finalize();
      }
      for (std::size_t offset = 0; offset < n; offset += CHUNK_SIZE) {
        const std::span<const std::byte> chunk =
          std::span(m_buffer).subspan(offset, std::min(CHUNK_SIZE, n - offset));
        hasher.update(chunk);
        m_done += chunk.size();
        if (m_progress) {
          m_progress->counted(m_done, entry.relative_path, m_clock());
        }
      }
    }
  }

private:
  const ProgressClock& m_clock;
  std::optional<console::JsonProgress> m_progress;
  std::vector<std::byte> m_buffer = std::vector<std::byte>(READ_BUFFER_SIZE);
  std::uint64_t m_done = 0;
};

} // namespace

Result<std::vector<format::FileMetadata>> hash_entries(const std::vector<InputEntry>& entries,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock)
{
  std::vector<format::FileMetadata> records;
  records.reserve(entries.size());
  HashPass pass(total, json_progress, clock);
  for (const InputEntry& entry : entries) {
    format::FileMetadata record;
    record.relative_path = entry.relative_path;
    record.uncompressed_size = entry.uncompressed_size;
    record.is_dir = entry.is_dir;
    record.filter_x86 = entry.filter_x86;
    record.modified_timestamp = entry.modified_timestamp;
    if (!entry.is_dir) {
      TRY_ASSIGN(record.blake3_hash, pass.hash_file(entry));
    }
    records.push_back(std::move(record));
  }
  return records;
}

} // namespace brv::create
