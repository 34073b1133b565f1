#pragma once

#include <util/error.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace brv::util {

// Work on a list of items, on a few threads, whose outcome is the one of a
// single thread going through the list in order.
//
// Items are numbered in the order they are added. Each does its work in
// pieces (one call of `Item::work` each): threads begin items in list order,
// and any thread may run the next piece of a begun item, the earliest item
// first, never two pieces of one item at once. With `Limits::effects`, each
// item then has an effect (`Item::effect`, again in pieces), which runs
// once the item's work is done and every item before it has had its
// effect, one item at a time; the item is retired after it. Without, the
// caller takes what the items produced (`wait_for`) and retires them.
//
// Bounds: items are begun at most `Limits::ahead` places after the oldest
// item not yet retired, and the bytes charged (`Item::charge` before each
// piece, and `reserve` by the caller) stay within `Limits::bytes`; a charge
// is granted whatever the budget when nothing is charged, and to the oldest
// item while it holds less than `Limits::front_allowance`. A retired item is
// destroyed, with what it holds.
//
// The first failure in list order is the one kept, with its index. Once it
// is recorded, no piece of any item after that index runs (an item under
// way stops between two of its pieces) and none of them has its effect.
//
// Threads the system refuses leave the work to those that started; with
// none, the caller runs the pieces itself when it waits (in `reserve`,
// `wait_for`, `drain` and `finish`), and with effects as soon as it adds an
// item.
class OrderedWork
{
public:
  // What an item asks for after a piece.
  enum class Next
  {
    More,
    Done
  };

  class Item
  {
  public:
    virtual ~Item() = default;
    // The bytes the next piece of work will hold, charged before it runs.
    // They stay charged until released or the item is retired.
    virtual std::uint64_t charge() const { return 0; }
    // One piece of the item's work, beside the work of other items.
    // `worker` is 0 on the caller's thread, else the worker's number.
    virtual Result<Next> work(std::size_t worker) = 0;
    // One piece of the item's effect, alone and in list order.
    virtual Result<Next> effect(std::size_t /*worker*/) { return Next::Done; }

    // Its place in the list, once added.
    std::size_t index() const { return m_index; }

  private:
    friend class OrderedWork;
    std::size_t m_index = 0;
  };

  struct Limits
  {
    std::size_t threads = 0; // workers besides the caller
    std::size_t ahead = SIZE_MAX;
    std::uint64_t bytes = UINT64_MAX;
    std::uint64_t front_allowance = UINT64_MAX;
    bool effects = false;
  };

  explicit OrderedWork(Limits limits);
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;
  // Runs no further piece, waits for the pieces under way and destroys the
  // items left.
  ~OrderedWork();

  // The workers that started.
  std::size_t workers() const { return m_threads.size(); }

  // Appends an item, with `charged` bytes of the caller's reservation
  // handed to it, and returns its index.
  std::size_t add(std::unique_ptr<Item> item, std::uint64_t charged = 0);
  // Appends items at once (one wake-up for all), and returns the index of
  // the first.
  std::size_t add_all(std::vector<std::unique_ptr<Item>>& items);

  // Waits until `bytes` more may be charged and fewer than `ahead` items
  // are not yet retired, then charges them to the caller until `add` hands
  // them to an item or `release` gives them back. False, charging nothing,
  // once a failure is recorded.
  bool reserve(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  // Gives back bytes charged to item `index`.
  void release(std::size_t index, std::uint64_t bytes);

  // Whether a failure was recorded for an item before `index`.
  bool stopped_before(std::size_t index) const;
  // Whether any failure was recorded, without the lock.
  bool failed() const { return m_failed.load(std::memory_order_acquire); }
  // Records a failure of item `index` from outside its pieces.
  void fail(std::size_t index, Error error);

  // Without effects: waits until `take()` (called under the lock, so that it
  // may move out what the item published) gives true, or the work of item
  // `index` has ended: then its failure, or nullopt.
  enum class Waited
  {
    Taken,
    Ended
  };
  Result<Waited> wait_for(std::size_t index, const std::function<bool()>& take);
  // Runs `publish` under the lock and wakes the caller when it waits for
  // `item`: how an item's piece hands over what `take` will find.
  void publish(const Item& item, const std::function<void()>& publish);
  // Without effects: item `index` is done with.
  void retire(std::size_t index);

  // With effects: waits (working too) until every item added is retired,
  // or until a failure stops the work. Returns the first failure.
  Status drain();
  // The same, then ends the workers.
  Status finish();
  // The first failure so far.
  std::optional<Error> failure() const;

private:
  enum class State : std::uint8_t
  {
    Waiting, // not begun
    Running, // a piece of work runs
    Paused,  // between two pieces of work
    Worked,  // work done (or failed)
    Effecting,
    Retired
  };

  struct Slot
  {
    std::unique_ptr<Item> item;
    State state = State::Waiting;
    std::uint64_t held = 0;
    bool failed = false; // its work; the error is m_failure
  };

  struct Task
  {
    std::size_t index = 0;
    bool effect = false;
  };

  Slot& slot(std::size_t index) { return m_slots[index - m_base]; }
  const Slot& slot(std::size_t index) const { return m_slots[index - m_base]; }
  std::size_t end() const { return m_base + m_slots.size(); }

  void work_loop(std::size_t worker);
  std::optional<Task> pick_locked(std::optional<std::size_t> only);
  bool granted_locked(std::size_t index, std::uint64_t bytes) const;
  std::optional<Task> begin_locked(std::size_t index);
  void run_locked(std::unique_lock<std::mutex>& lock, Task task, std::size_t worker);
  void run_effect_locked(std::unique_lock<std::mutex>& lock, std::size_t index, std::size_t worker);
  bool help_locked(std::unique_lock<std::mutex>& lock,
                   std::optional<std::size_t> only,
                   std::size_t worker);
  void record_locked(std::size_t index, Error error);
  void retire_locked(std::size_t index);
  void changed_locked();
  void notify_caller_locked();
  bool reservation_fits_locked(std::uint64_t bytes) const;
  void wake_worker_locked();
  bool has_work_locked() const;
  bool finished_locked() const;

  const Limits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;    // workers and drain(): a piece may be due, or the end
  std::condition_variable m_changed; // the caller: an item moved on
  std::deque<Slot> m_slots;          // from m_base on
  std::size_t m_base = 0;            // slots before it are retired and gone
  std::size_t m_next = 0;            // the first item not begun
  std::size_t m_front = 0;           // the oldest item not retired
  std::size_t m_effect = 0;          // the next item to have its effect
  std::set<std::size_t> m_paused;
  std::uint64_t m_used = 0;
  std::size_t m_idle = 0;
  std::size_t m_waited = SIZE_MAX;          // the item the caller waits for in wait_for()
  std::optional<std::uint64_t> m_reserving; // the bytes it waits for in reserve()
  bool m_closing = false;
  std::size_t m_stop = SIZE_MAX; // the index of the first failure
  std::atomic<bool> m_failed{ false };
  std::optional<Error> m_failure;
  std::atomic<std::size_t> m_started{ 0 }; // numbers the workers from 1
  std::vector<std::thread> m_threads;
};

} // namespace brv::util
