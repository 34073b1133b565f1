// The archive's bytes leave in large buffers, written in order by a thread
// of their own. When the file takes direct writes (File::begin_direct_writes,
// asked by the owner of the file), full buffers skip the system's file
// cache: putting the archive into the cache costs a copy of every byte into
// fresh pages that the system has to find first, on the processors the
// codec needs, and the sync at the end waits for them all the same. The
// buffers are aligned for that; a last, partial one goes through the cache.
#include <create/background_writer.hpp>
#include <util/ordered_work.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace brv::create {

namespace {

using Next = util::OrderedWork::Next;

// What direct writes need at most of a buffer's address; the system says
// what it needs of lengths and offsets.
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

struct AlignedFree
{
  void operator()(std::byte* data) const
  {
    ::operator delete[](data, std::align_val_t{ BUFFER_ALIGNMENT });
  }
};

// One buffer of the writer's own size.
struct Buffer
{
  std::unique_ptr<std::byte[], AlignedFree> data;
  std::size_t size = 0;

  std::span<const std::byte> bytes() const { return { data.get(), size }; }
};

Buffer new_buffer(std::size_t capacity)
{
  return Buffer{ std::unique_ptr<std::byte[], AlignedFree>(static_cast<std::byte*>(
                   ::operator new[](capacity, std::align_val_t{ BUFFER_ALIGNMENT }))),
                 0 };
}

} // namespace

struct BackgroundWriter::State
{
  State(platform::File& target, std::size_t size, std::size_t buffers)
    : file(target)
    , buffer_size(std::max<std::size_t>(size, 1))
    , buffer_limit(std::max<std::size_t>(buffers, 1))
    , filling(new_buffer(buffer_size))
    // Each buffer handed over is one item; the one being filled is the
    // caller's. With a single buffer the writes are made in line, as a
    // buffered writer would make them.
    , work({ .threads = buffer_limit > 1 ? 1u : 0u,
             .ahead = std::max<std::size_t>(buffer_limit - 1, 1),
             .effects = true })
  {
    const std::size_t alignment = file.direct_write_alignment();
    direct = alignment != 0 && buffer_size % alignment == 0;
  }

  // One full buffer, written in its turn.
  class Item final : public util::OrderedWork::Item
  {
  public:
    Item(State& state, Buffer buffer)
      : m_state(state)
      , m_buffer(std::move(buffer))
    {
    }

    Result<Next> work(std::size_t /*worker*/) override { return Next::Done; }

    Result<Next> effect(std::size_t /*worker*/) override
    {
      const Status written = m_state.write_out(m_buffer.bytes());
      m_buffer.size = 0;
      {
        const std::lock_guard lock(m_state.spare_mutex);
        m_state.spare.push_back(std::move(m_buffer));
      }
      TRY(written);
      return Next::Done;
    }

  private:
    State& m_state;
    Buffer m_buffer;
  };

  platform::File& file;
  const std::size_t buffer_size;
  const std::size_t buffer_limit;
  bool direct = false; // full buffers skip the file cache

  // The caller's own: the buffer being filled.
  Buffer filling;

  // Buffers written, for the caller to fill again.
  std::mutex spare_mutex;
  std::vector<Buffer> spare;

  // In the effects, one at a time.
  std::uint64_t written = 0;

  util::OrderedWork work; // last: its thread ends before the rest goes

  Status write_out(std::span<const std::byte> bytes)
  {
    TRY(file.write_all(bytes));
    if (!direct || bytes.size() != buffer_size) {
      // Cached bytes: the device may start on them now.
      file.start_writeback(written, bytes.size());
    }
    written += bytes.size();
    return {};
  }

  // Passes the filled buffer on and takes an empty one for the next bytes.
  Status hand_over()
  {
    if (!work.reserve(0)) {
      return std::unexpected(*work.failure());
    }
    work.add(std::make_unique<Item>(*this, std::move(filling)));
    std::optional<Buffer> reused;
    {
      const std::lock_guard lock(spare_mutex);
      if (!spare.empty()) {
        reused = std::move(spare.back());
        spare.pop_back();
      }
    }
    filling = reused ? std::move(*reused) : new_buffer(buffer_size);
    if (std::optional<Error> failure = work.failure()) {
      return std::unexpected(std::move(*failure));
    }
    return {};
  }
};

BackgroundWriter::BackgroundWriter(platform::File& file,
                                   std::size_t buffer_size,
                                   std::size_t buffers)
  : m_state(std::make_unique<State>(file, buffer_size, buffers))
{
}

BackgroundWriter::~BackgroundWriter() = default;

Status BackgroundWriter::write_all(std::span<const std::byte> data)
{
  State& s = *m_state;
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), s.buffer_size - s.filling.size);
    std::memcpy(s.filling.data.get() + s.filling.size, data.data(), n);
    s.filling.size += n;
    data = data.subspan(n);
    if (s.filling.size == s.buffer_size) {
      TRY(s.hand_over());
    }
  }
  return {};
}

Status BackgroundWriter::flush()
{
  State& s = *m_state;
  if (s.filling.size > 0) {
    TRY(s.hand_over());
  }
  return s.work.drain();
}

} // namespace brv::create
