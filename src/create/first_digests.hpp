#pragma once

#include <util/blake3.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace brv::create {

// The digests of the hashing pass, one per entry in entry order (folders
// too), handed from the thread that takes them to a thread that reads every
// file a second time and checks it against them, while the pass still goes
// on. Published in order, each once; read without the lock once known.
class FirstDigests
{
public:
  // None known yet, of `entries` entries.
  explicit FirstDigests(std::size_t entries)
    : m_digests(entries)
  {
  }
  // All known.
  explicit FirstDigests(std::vector<util::Digest> digests)
    : m_digests(std::move(digests))
    , m_known(m_digests.size())
  {
  }
  FirstDigests(const FirstDigests&) = delete;
  FirstDigests& operator=(const FirstDigests&) = delete;

  std::size_t size() const { return m_digests.size(); }

  // The digest of the next entry.
  void publish(const util::Digest& digest)
  {
    const std::size_t index = m_known.load(std::memory_order_relaxed);
    m_digests[index] = digest;
    bool waiting = false;
    {
      const std::lock_guard lock(m_mutex);
      m_known.store(index + 1, std::memory_order_release);
      waiting = m_waiting;
    }
    if (waiting) {
      m_changed.notify_all();
    }
  }

  // No more digests come: the pass failed.
  void abandon()
  {
    {
      const std::lock_guard lock(m_mutex);
      m_abandoned = true;
    }
    m_changed.notify_all();
  }

  // The digest of entry `index` if it is known already, else null.
  const util::Digest* known(std::size_t index) const
  {
    return index < m_known.load(std::memory_order_acquire) ? &m_digests[index] : nullptr;
  }

  // Waits for the digest of entry `index`; null when the pass failed
  // before it.
  const util::Digest* wait(std::size_t index)
  {
    std::unique_lock lock(m_mutex);
    while (index >= m_known.load(std::memory_order_relaxed) && !m_abandoned) {
      m_waiting = true;
      m_changed.wait(lock);
    }
    m_waiting = false;
    return known(index);
  }

private:
  std::vector<util::Digest> m_digests;
  std::atomic<std::size_t> m_known{ 0 }; // entries before it have their digest
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_waiting = false; // under the lock
  bool m_abandoned = false;
};

} // namespace brv::create
