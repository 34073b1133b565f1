#include <create/background_writer.hpp>
#include <util/threads.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brv::create {

struct BackgroundWriter::State
{
  State(platform::File& target, std::size_t size, std::size_t buffers)
    : file(target)
    , buffer_size(std::max<std::size_t>(size, 1))
    , buffer_limit(std::max<std::size_t>(buffers, 1))
  {
  }

  platform::File& file;
  const std::size_t buffer_size;
  const std::size_t buffer_limit;

  // The caller's own: the buffer being filled.
  std::vector<std::byte> filling;

  // Shared with the writer thread, under `mutex`.
  std::mutex mutex;
  std::condition_variable work_wake;   // the writer thread waits for buffers
  std::condition_variable caller_wake; // the caller waits for room or the end
  std::deque<std::vector<std::byte>> queued;
  std::vector<std::vector<std::byte>> spare;
  std::size_t allocated = 0; // buffers in existence
  bool writing = false;      // the writer thread holds a buffer
  bool stopping = false;
  std::optional<Error> error;
  std::vector<std::thread> thread;

  // On the writer thread only (or the caller's, without one).
  std::uint64_t written = 0;

  Status write_out(const std::vector<std::byte>& bytes)
  {
    TRY(file.write_all(bytes));
    file.start_writeback(written, bytes.size());
    written += bytes.size();
    return {};
  }

  void work()
  {
    std::unique_lock lock(mutex);
    for (;;) {
      work_wake.wait(lock, [&] { return stopping || !queued.empty(); });
      if (queued.empty()) {
        return;
      }
      std::vector<std::byte> bytes = std::move(queued.front());
      queued.pop_front();
      writing = true;
      const bool failed = error.has_value();
      lock.unlock();
      Status status;
      if (!failed) {
        try {
          status = write_out(bytes);
        } catch (...) {
          status = std::unexpected(error_of(std::current_exception()));
        }
      }
      bytes.clear();
      lock.lock();
      writing = false;
      if (!status && !error) {
        error = std::move(status).error();
      }
      spare.push_back(std::move(bytes));
      caller_wake.notify_one();
    }
  }

  // Passes the filled buffer on and takes an empty one for the next bytes.
  Status hand_over()
  {
    if (thread.empty()) {
      const Status status = write_out(filling);
      filling.clear();
      return status;
    }
    std::unique_lock lock(mutex);
    if (error) {
      return std::unexpected(*error);
    }
    queued.push_back(std::move(filling));
    work_wake.notify_one();
    if (spare.empty() && allocated < buffer_limit) {
      ++allocated;
      lock.unlock();
      filling = std::vector<std::byte>();
      filling.reserve(buffer_size);
      return {};
    }
    caller_wake.wait(lock, [&] { return !spare.empty() || error.has_value(); });
    if (spare.empty()) {
      return std::unexpected(*error);
    }
    filling = std::move(spare.back());
    spare.pop_back();
    return {};
  }
};

BackgroundWriter::BackgroundWriter(platform::File& file,
                                   std::size_t buffer_size,
                                   std::size_t buffers)
  : m_state(std::make_unique<State>(file, buffer_size, buffers))
{
  State& s = *m_state;
  s.filling.reserve(s.buffer_size);
  s.allocated = 1;
  if (s.buffer_limit > 1) {
    // Without the thread the writes are made in line, as a buffered writer
    // would make them.
    util::start_threads(
      s.thread, 1, [&s] { s.work(); }, 0);
  }
}

BackgroundWriter::~BackgroundWriter()
{
  State& s = *m_state;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.work_wake.notify_one();
  for (std::thread& thread : s.thread) {
    thread.join();
  }
}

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
  std::unique_lock lock(s.mutex);
  s.caller_wake.wait(lock, [&] { return (s.queued.empty() && !s.writing) || s.error; });
  if (s.error) {
    return std::unexpected(*s.error);
  }
  return {};
}

} // namespace brv::create
