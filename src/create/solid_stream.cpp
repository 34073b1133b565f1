// The solid stream hands the engine one file after another, with no
// separators: entry boundaries follow from the sizes in the table of
// contents alone. Files flagged for the x86 filter (at most 16 MiB, decided
// at collection) are read whole and transformed in memory, since the filter
// walks the entire file from offset 0; all others stream through a 1 MiB
// buffer, so at most one file is open and memory does not grow with input.
#include <console/progress_sink.hpp>
#include <create/solid_stream.hpp>
#include <engine/x86_filter.hpp>
#include <platform/file.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace brv::create {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;

// A file read through the stream's 1 MiB buffer. The buffer belongs to the
// stream and serves one file after another, so that a small file does not
// cost a fresh megabyte.
class BufferedFile final : public util::Reader
{
public:
  BufferedFile(platform::File file, std::span<std::byte> buffer)
    : m_file(std::move(file))
    , m_reader(m_file, buffer)
  {
  }
  BufferedFile(const BufferedFile&) = delete; // m_reader refers to m_file
  BufferedFile& operator=(const BufferedFile&) = delete;

  Result<std::size_t> read(std::span<std::byte> out) override { return m_reader.read(out); }

private:
  platform::File m_file;
  util::BufferedReader m_reader;
};

class FilteredFile final : public util::Reader
{
public:
  explicit FilteredFile(std::vector<std::byte> data)
    : m_data(std::move(data))
    , m_reader(m_data)
  {
  }
  Result<std::size_t> read(std::span<std::byte> buffer) override { return m_reader.read(buffer); }

private:
  std::vector<std::byte> m_data;
  util::SpanReader m_reader;
};

Result<std::vector<std::byte>> read_whole(platform::File& file)
{
  TRY_ASSIGN(const std::uint64_t size, file.size());
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  std::size_t used = 0;
  while (used < data.size()) {
    TRY_ASSIGN(const std::size_t n, file.read(std::span(data).subspan(used)));
    if (n == 0) {
      data.resize(used); // the file shrank since it was measured
      return data;
    }
    used += n;
  }
  // Whatever the file grew by since it was measured belongs to it as well.
  std::array<std::byte, 64 * 1024> more; // only the bytes read are used
  for (;;) {
    TRY_ASSIGN(const std::size_t n, file.read(more));
    if (n == 0) {
      return data;
    }
    data.insert(data.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

Result<std::unique_ptr<util::Reader>> open_source(const InputEntry& entry,
                                                  std::vector<std::byte>& read_buffer)
{
  TRY_ASSIGN(platform::File file, platform::File::open_read(entry.source_path));
  if (!entry.filter_x86) {
    if (read_buffer.empty()) {
      read_buffer.resize(READ_BUFFER_SIZE);
    }
    return std::make_unique<BufferedFile>(std::move(file), read_buffer);
  }
  TRY_ASSIGN(std::vector<std::byte> data, read_whole(file));
  engine::x86_filter_encode(data);
  return std::make_unique<FilteredFile>(std::move(data));
}

} // namespace

struct SolidInputStream::State
{
  std::vector<InputEntry> entries;
  std::size_t index = 0;
  std::unique_ptr<util::Reader> current;
  std::vector<std::byte> read_buffer; // shared by the unfiltered files, made at first use
  console::ProgressSink progress;
};

SolidInputStream::SolidInputStream(std::vector<InputEntry> entries,
                                   console::ProgressBar* bar,
                                   bool json_progress,
                                   std::uint64_t total,
                                   ProgressClock clock)
  : m_state(std::make_unique<State>())
{
  m_state->entries = std::move(entries);
  m_state->progress = console::ProgressSink(console::ProgressAction::Compress, total, bar,
                                            json_progress, std::move(clock));
}

SolidInputStream::~SolidInputStream() = default;

Result<std::size_t> SolidInputStream::read(std::span<std::byte> buffer)
{
  State& s = *m_state;
  while (s.index < s.entries.size()) {
    const InputEntry& entry = s.entries[s.index];
    if (entry.is_dir) {
      ++s.index;
      continue;
    }
    if (!s.current) {
      TRY_ASSIGN(s.current, open_source(entry, s.read_buffer));
    }
    TRY_ASSIGN(const std::size_t n, s.current->read(buffer));
    if (n == 0) {
      s.current.reset();
      ++s.index;
      continue;
    }
    s.progress.counted(n, entry.relative_path);
    return n;
  }
  return 0;
}

} // namespace brv::create
