#include <util/ordered_work.hpp>
#include <util/threads.hpp>

#include <exception>
#include <utility>

namespace brv::util {

namespace {

// Runs one piece, turning what it throws (out of memory, most likely) into
// the item's failure.
template<class Piece>
Result<OrderedWork::Next> run_piece(Piece piece)
{
  try {
    return piece();
  } catch (...) {
    return std::unexpected(error_of(std::current_exception()));
  }
}

} // namespace

OrderedWork::OrderedWork(Limits limits)
  : m_limits(limits)
{
  if (m_limits.threads > 0) {
    try {
      util::start_threads(
        m_threads, m_limits.threads, [this] { work_loop(++m_started); }, 0);
    } catch (...) {
      // Out of memory while starting one: those started do the work.
    }
  }
}

OrderedWork::~OrderedWork()
{
  {
    const std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
}

std::size_t OrderedWork::add(std::unique_ptr<Item> item, std::uint64_t charged)
{
  std::unique_lock lock(m_mutex);
  const std::size_t index = end();
  item->m_index = index;
  m_slots.push_back(Slot{ std::move(item), State::Waiting, charged, false });
  if (m_idle > 0) {
    m_wake.notify_one();
  }
  if (m_limits.effects && m_threads.empty()) {
    while (help_locked(lock, std::nullopt, 0)) {
    }
  }
  return index;
}

std::size_t OrderedWork::add_all(std::vector<std::unique_ptr<Item>>& items)
{
  std::unique_lock lock(m_mutex);
  const std::size_t first = end();
  for (std::unique_ptr<Item>& item : items) {
    item->m_index = end();
    m_slots.push_back(Slot{ std::move(item), State::Waiting, 0, false });
  }
  items.clear();
  // The worker woken passes the wake-up on while items remain.
  wake_worker_locked();
  if (m_limits.effects && m_threads.empty()) {
    while (help_locked(lock, std::nullopt, 0)) {
    }
  }
  return first;
}

bool OrderedWork::reserve(std::uint64_t bytes)
{
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_stop != SIZE_MAX) {
      return false;
    }
    if (reservation_fits_locked(bytes)) {
      m_used += bytes;
      return true;
    }
    if (!m_threads.empty() || !help_locked(lock, std::nullopt, 0)) {
      m_reserving = bytes;
      m_changed.wait(lock);
      m_reserving.reset();
    }
  }
}

void OrderedWork::release(std::uint64_t bytes)
{
  if (bytes == 0) {
    return;
  }
  const std::lock_guard lock(m_mutex);
  m_used -= bytes;
  changed_locked();
}

void OrderedWork::release(std::size_t index, std::uint64_t bytes)
{
  if (bytes == 0) {
    return;
  }
  const std::lock_guard lock(m_mutex);
  Slot& s = slot(index);
  s.held -= bytes;
  m_used -= bytes;
  changed_locked();
}

bool OrderedWork::stopped_before(std::size_t index) const
{
  const std::lock_guard lock(m_mutex);
  return index > m_stop;
}

void OrderedWork::fail(std::size_t index, Error error)
{
  const std::lock_guard lock(m_mutex);
  record_locked(index, std::move(error));
}

Result<OrderedWork::Waited> OrderedWork::wait_for(std::size_t index,
                                                  const std::function<bool()>& take)
{
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (take()) {
      return Waited::Taken;
    }
    const Slot& s = slot(index);
    if (s.state == State::Worked) {
      if (s.failed) {
        // Its own failure: the first, as it is waited for in order.
        return std::unexpected(*m_failure);
      }
      return Waited::Ended;
    }
    if (index > m_stop) {
      return std::unexpected(*m_failure);
    }
    if (!m_threads.empty() || !help_locked(lock, index, 0)) {
      m_waited = index;
      m_changed.wait(lock);
      m_waited = SIZE_MAX;
    }
  }
}

void OrderedWork::publish(const Item& item, const std::function<void()>& publish)
{
  bool waited = false;
  {
    const std::lock_guard lock(m_mutex);
    publish();
    waited = m_waited == item.index();
  }
  if (waited) {
    m_changed.notify_all();
  }
}

void OrderedWork::retire(std::size_t index)
{
  std::unique_ptr<Item> item;
  {
    const std::lock_guard lock(m_mutex);
    item = std::move(slot(index).item);
    retire_locked(index);
    wake_worker_locked(); // room for the items after
  }
}

Status OrderedWork::drain()
{
  std::unique_lock lock(m_mutex);
  // The caller works too, woken as the workers are, and at the end.
  while (!finished_locked()) {
    if (!help_locked(lock, std::nullopt, 0)) {
      ++m_idle;
      m_wake.wait(lock);
      --m_idle;
    }
  }
  if (m_failure) {
    return std::unexpected(*m_failure);
  }
  return {};
}

std::optional<Error> OrderedWork::failure() const
{
  const std::lock_guard lock(m_mutex);
  return m_failure;
}

Status OrderedWork::finish()
{
  (void)drain();
  {
    const std::lock_guard lock(m_mutex);
    m_closing = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) {
    thread.join();
  }
  m_threads.clear();
  const std::lock_guard lock(m_mutex);
  if (m_failure) {
    return std::unexpected(*m_failure);
  }
  return {};
}

void OrderedWork::work_loop(std::size_t worker)
{
  std::unique_lock lock(m_mutex);
  while (!m_closing) {
    if (!help_locked(lock, std::nullopt, worker)) {
      ++m_idle;
      m_wake.wait(lock);
      --m_idle;
    }
  }
}

bool OrderedWork::granted_locked(std::size_t index, std::uint64_t bytes) const
{
  return bytes == 0 || m_used == 0 || m_used + bytes <= m_limits.bytes ||
         (index == m_front && slot(index).held < m_limits.front_allowance);
}

std::optional<OrderedWork::Task> OrderedWork::begin_locked(std::size_t index)
{
  Slot& s = slot(index);
  const std::uint64_t charge = s.item->charge();
  if (!granted_locked(index, charge)) {
    return std::nullopt;
  }
  m_used += charge;
  s.held += charge;
  s.state = State::Running;
  return Task{ index, false };
}

// The next piece to run, marked as running: the effect due, else the
// earliest paused item that may go on, else the next item in list order.
// `only` limits the choice to one item, for a caller waiting for it.
std::optional<OrderedWork::Task> OrderedWork::pick_locked(std::optional<std::size_t> only)
{
  if (m_closing) {
    return std::nullopt;
  }
  if (m_limits.effects && m_effect < end() && m_effect <= m_stop && (!only || *only == m_effect)) {
    Slot& s = slot(m_effect);
    if (s.state == State::Worked && !s.failed) {
      s.state = State::Effecting;
      return Task{ m_effect, true };
    }
  }
  for (const std::size_t index : m_paused) {
    if (index > m_stop) {
      break;
    }
    if (!only || *only == index) {
      if (std::optional<Task> task = begin_locked(index)) {
        m_paused.erase(index);
        return task;
      }
    }
  }
  const std::size_t candidate = only ? *only : m_next;
  if (candidate < end() && candidate <= m_stop && candidate - m_front < m_limits.ahead &&
      slot(candidate).state == State::Waiting) {
    std::optional<Task> task = begin_locked(candidate);
    while (m_next < end() && slot(m_next).state != State::Waiting) {
      ++m_next;
    }
    return task;
  }
  return std::nullopt;
}

// Runs one piece (or a whole effect) on the calling thread, if one is due.
bool OrderedWork::help_locked(std::unique_lock<std::mutex>& lock,
                              std::optional<std::size_t> only,
                              std::size_t worker)
{
  const std::optional<Task> task = pick_locked(only);
  if (!task) {
    return false;
  }
  // More may be due than this thread takes: pass the wake-up on.
  wake_worker_locked();
  run_locked(lock, *task, worker);
  return true;
}

void OrderedWork::run_locked(std::unique_lock<std::mutex>& lock, Task task, std::size_t worker)
{
  if (task.effect) {
    run_effect_locked(lock, task.index, worker);
    return;
  }
  Item& item = *slot(task.index).item;
  lock.unlock();
  Result<Next> next = run_piece([&] { return item.work(worker); });
  lock.lock();
  Slot& s = slot(task.index);
  if (next && *next == Next::More) {
    s.state = State::Paused;
    try {
      m_paused.insert(task.index);
    } catch (...) {
      next = std::unexpected(error_of(std::current_exception()));
    }
  }
  if (!next) {
    s.state = State::Worked;
    s.failed = true;
    record_locked(task.index, std::move(next).error());
  } else if (*next == Next::Done) {
    s.state = State::Worked;
  }
  if (m_waited == task.index) {
    m_changed.notify_all(); // the caller waits for this item
  }
  // What this piece made due (its effect, its next piece) this thread
  // looks for itself as it picks its next task, and wakes another for
  // anything more (help_locked).
}

void OrderedWork::run_effect_locked(std::unique_lock<std::mutex>& lock,
                                    std::size_t index,
                                    std::size_t worker)
{
  Item& item = *slot(index).item;
  Status status;
  while (!m_closing) {
    lock.unlock();
    Result<Next> next = run_piece([&] { return item.effect(worker); });
    lock.lock();
    if (!next) {
      status = std::unexpected(std::move(next).error());
      break;
    }
    if (*next == Next::Done) {
      break;
    }
  }
  std::unique_ptr<Item> done = std::move(slot(index).item);
  if (!status) {
    record_locked(index, std::move(status).error());
  }
  ++m_effect;
  retire_locked(index);
  if (finished_locked()) {
    m_wake.notify_all(); // the caller waits for this in drain()
  }
  lock.unlock();
  done.reset(); // what it holds (files, folders, memory) goes outside the lock
  lock.lock();
}

void OrderedWork::record_locked(std::size_t index, Error error)
{
  if (index < m_stop) {
    m_stop = index;
    m_failure = std::move(error);
    m_failed.store(true, std::memory_order_release);
    // Paused items after it are not continued.
    while (!m_paused.empty() && *m_paused.rbegin() > index) {
      m_paused.erase(std::prev(m_paused.end()));
    }
  }
  changed_locked();
  if (m_limits.effects && finished_locked()) {
    m_wake.notify_all(); // the caller waits for this in drain()
  }
}

void OrderedWork::retire_locked(std::size_t index)
{
  Slot& s = slot(index);
  m_used -= s.held;
  s.held = 0;
  s.item.reset();
  s.state = State::Retired;
  m_paused.erase(index);
  while (m_front < end() && slot(m_front).state == State::Retired) {
    ++m_front;
  }
  while (m_base < m_front) {
    m_slots.pop_front();
    ++m_base;
  }
  notify_caller_locked();
}

void OrderedWork::changed_locked()
{
  notify_caller_locked();
  wake_worker_locked();
}

bool OrderedWork::reservation_fits_locked(std::uint64_t bytes) const
{
  const bool fits = bytes == 0 || m_used == 0 || m_used + bytes <= m_limits.bytes;
  return fits && end() - m_front < m_limits.ahead;
}

// Wakes the caller where it waits and may now go on: for an item
// (wait_for), or for room (reserve), which it is not woken for before
// there is enough.
void OrderedWork::notify_caller_locked()
{
  if (m_waited != SIZE_MAX ||
      (m_reserving && (m_stop != SIZE_MAX || reservation_fits_locked(*m_reserving)))) {
    m_changed.notify_all();
  }
}

void OrderedWork::wake_worker_locked()
{
  if (m_idle > 0 && has_work_locked()) {
    m_wake.notify_one();
  }
}

// Whether a piece may be due; wrong only the safe way (a thread woken for
// nothing).
bool OrderedWork::has_work_locked() const
{
  if (m_closing) {
    return false;
  }
  if (m_limits.effects && m_effect < end() && m_effect <= m_stop &&
      slot(m_effect).state == State::Worked) {
    return true;
  }
  if (!m_paused.empty() && *m_paused.begin() <= m_stop) {
    return true;
  }
  return m_next < end() && m_next <= m_stop && m_next - m_front < m_limits.ahead;
}

bool OrderedWork::finished_locked() const
{
  // An effect under way moves m_effect on only once it has ended.
  if (m_effect == end() || m_effect > m_stop) {
    return true;
  }
  // The failing item, whose work failed: it has no effect.
  const Slot& s = slot(m_effect);
  return m_effect == m_stop && s.state == State::Worked && s.failed;
}

} // namespace brv::util
