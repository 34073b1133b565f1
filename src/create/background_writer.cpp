#include <create/background_writer.hpp>
#include <util/ordered_work.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace brv::create {

namespace {

using Next = util::OrderedWork::Next;

} // namespace

struct BackgroundWriter::State
{
  State(platform::File& target, std::size_t size, std::size_t buffers)
    : file(target)
    , buffer_size(std::max<std::size_t>(size, 1))
    , buffer_limit(std::max<std::size_t>(buffers, 1))
    // Each buffer handed over is one item; the one being filled is the
    // caller's. With a single buffer the writes are made in line, as a
    // buffered writer would make them.
    , work({ .threads = buffer_limit > 1 ? 1u : 0u,
             .ahead = std::max<std::size_t>(buffer_limit - 1, 1),
             .effects = true })
  {
  }

  // One full buffer, written in its turn.
  class Buffer final : public util::OrderedWork::Item
  {
  public:
    Buffer(State& state, std::vector<std::byte> bytes)
      : m_state(state)
      , m_bytes(std::move(bytes))
    {
    }

    Result<Next> work(std::size_t /*worker*/) override { return Next::Done; }

    Result<Next> effect(std::size_t /*worker*/) override
    {
      const Status written = m_state.write_out(m_bytes);
      m_bytes.clear();
      {
        const std::lock_guard lock(m_state.spare_mutex);
        m_state.spare.push_back(std::move(m_bytes));
      }
      TRY(written);
      return Next::Done;
    }

  private:
    State& m_state;
    std::vector<std::byte> m_bytes;
  };

  platform::File& file;
  const std::size_t buffer_size;
  const std::size_t buffer_limit;

  // The caller's own: the buffer being filled.
  std::vector<std::byte> filling;

  // Buffers written, for the caller to fill again.
  std::mutex spare_mutex;
  std::vector<std::vector<std::byte>> spare;

  // In the effects, one at a time.
  std::uint64_t written = 0;

  util::OrderedWork work; // last: its thread ends before the rest goes

  Status write_out(const std::vector<std::byte>& bytes)
  {
    TRY(file.write_all(bytes));
    file.start_writeback(written, bytes.size());
    written += bytes.size();
    return {};
  }

  // Passes the filled buffer on and takes an empty one for the next bytes.
  Status hand_over()
  {
    if (!work.reserve(0)) {
      return std::unexpected(*work.failure());
    }
    work.add(std::make_unique<Buffer>(*this, std::move(filling)));
    filling = std::vector<std::byte>();
    {
      const std::lock_guard lock(spare_mutex);
      if (!spare.empty()) {
        filling = std::move(spare.back());
        spare.pop_back();
      }
    }
    filling.reserve(buffer_size);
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
  m_state->filling.reserve(m_state->buffer_size);
}

BackgroundWriter::~BackgroundWriter() = default;

Status BackgroundWriter::write_all(std::span<const std::byte> data)
{
  State& s = *m_state;
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), s.buffer_size - s.filling.size());
    s.filling.insert(s.filling.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data = data.subspan(n);
    if (s.filling.size() == s.buffer_size) {
      TRY(s.hand_over());
    }
  }
  return {};
}

Status BackgroundWriter::flush()
{
  State& s = *m_state;
  if (!s.filling.empty()) {
    TRY(s.hand_over());
  }
  return s.work.drain();
}

} // namespace brv::create
