#include <util/ordered_work.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brv::util {
namespace {

using Next = OrderedWork::Next;

// What the items of one test saw, in the order they did it.
struct Log
{
  std::mutex mutex;
  std::vector<std::size_t> effects;
  std::vector<std::size_t> pieces; // item of each piece of work run
  std::atomic<std::uint64_t> most_held{ 0 };
  std::atomic<std::uint64_t> held{ 0 };
  std::atomic<std::size_t> most_running{ 0 };
  std::atomic<std::size_t> running{ 0 };

  void piece(std::size_t index)
  {
    const std::lock_guard lock(mutex);
    pieces.push_back(index);
  }
  std::size_t pieces_of(std::size_t index)
  {
    const std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(pieces.begin(), pieces.end(), index));
  }
};

void raise_to(std::atomic<std::uint64_t>& most, std::uint64_t value)
{
  std::uint64_t seen = most.load();
  while (seen < value && !most.compare_exchange_weak(seen, value)) {
  }
}

// An item of `pieces` pieces, each sleeping a little (more for low
// indices, so that later items tend to finish first), failing at piece
// `fail_at` of its work when set, and charging `charge` bytes a piece.
class TestItem final : public OrderedWork::Item
{
public:
  TestItem(Log& log, std::size_t index, std::size_t pieces)
    : m_log(log)
    , m_index(index)
    , m_pieces(pieces)
  {
  }

  std::optional<std::size_t> fail_at;
  std::optional<std::size_t> fail_effect_at;
  std::uint64_t charge_each = 0;
  std::chrono::microseconds pause{ 0 };

  std::uint64_t charge() const override { return charge_each; }

  Result<Next> work(std::size_t /*worker*/) override
  {
    const std::size_t now = ++m_log.running;
    std::size_t most = m_log.most_running.load();
    while (most < now && !m_log.most_running.compare_exchange_weak(most, now)) {
    }
    m_log.piece(m_index);
    raise_to(m_log.most_held, m_log.held += charge_each);
    std::this_thread::sleep_for(pause);
    --m_log.running;
    if (fail_at && *fail_at == m_done) {
      return std::unexpected(Error{ ErrorCategory::Other, "work " + std::to_string(m_index) });
    }
    return ++m_done < m_pieces ? Next::More : Next::Done;
  }

  Result<Next> effect(std::size_t /*worker*/) override
  {
    if (fail_effect_at) {
      return std::unexpected(Error{ ErrorCategory::Other, "effect " + std::to_string(m_index) });
    }
    const std::lock_guard lock(m_log.mutex);
    m_log.effects.push_back(m_index);
    return Next::Done;
  }

  ~TestItem() override { m_log.held -= m_done * charge_each; }

private:
  Log& m_log;
  std::size_t m_index;
  std::size_t m_pieces;
  std::size_t m_done = 0;
};

std::vector<std::size_t> upto(std::size_t count)
{
  std::vector<std::size_t> all(count);
  for (std::size_t i = 0; i < count; ++i) {
    all[i] = i;
  }
  return all;
}

// Effects come in list order on any number of threads, also none (a system
// that refuses every thread), and the bounds hold.
TEST(OrderedWork, EffectsInListOrderWithinBounds)
{
  for (const std::size_t threads : { 0, 1, 4 }) {
    SCOPED_TRACE(threads);
    Log log;
    OrderedWork work({ .threads = threads, .ahead = 5, .bytes = 100, .effects = true });
    for (std::size_t i = 0; i < 60; ++i) {
      auto item = std::make_unique<TestItem>(log, i, 3);
      item->charge_each = 10;
      item->pause = std::chrono::microseconds((60 - i) % 7 * 50);
      work.add(std::move(item));
      if (threads == 0) {
        // Nothing to spare: each item is done by the caller as it comes.
        EXPECT_EQ(log.effects.size(), i + 1);
      }
    }
    ASSERT_TRUE(work.finish());
    EXPECT_EQ(log.effects, upto(60));
    // The oldest item may go beyond the budget, by its own pieces at most.
    EXPECT_LE(log.most_held.load(), 100u + 30u);
    EXPECT_LE(log.most_running.load(), std::max<std::size_t>(threads, 1) + 1);
  }
}

// Item 3 fails late, item 7 early: item 3's failure is kept, nothing after
// 3 has an effect, and items after it stop between pieces.
TEST(OrderedWork, FirstFailureByIndexStopsWhatFollows)
{
  for (const std::size_t threads : { 0, 3 }) {
    SCOPED_TRACE(threads);
    Log log;
    OrderedWork work({ .threads = threads, .effects = true });
    for (std::size_t i = 0; i < 12; ++i) {
      auto item = std::make_unique<TestItem>(log, i, i == 5 ? 1000 : 2);
      if (i == 3) {
        item->fail_at = 1;
        item->pause = std::chrono::milliseconds(20);
      }
      if (i == 8) {
        item->fail_at = 0;
      }
      if (i == 5) {
        item->pause = std::chrono::milliseconds(1);
      }
      work.add(std::move(item));
    }
    const Status status = work.finish();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "work 3");
    EXPECT_EQ(log.effects, upto(3));
    // The long item after the failure stopped between two of its pieces
    // (with no thread, it never began).
    EXPECT_LT(log.pieces_of(5), 1000u);
    EXPECT_EQ(log.pieces_of(5) > 0, threads > 0);
    EXPECT_TRUE(work.stopped_before(4));
    EXPECT_FALSE(work.stopped_before(3));
  }
}

// A failing effect ends the effects there, and later work stops.
TEST(OrderedWork, FailingEffectStops)
{
  Log log;
  OrderedWork work({ .threads = 2, .effects = true });
  for (std::size_t i = 0; i < 8; ++i) {
    auto item = std::make_unique<TestItem>(log, i, 1);
    if (i == 5) {
      item->fail_effect_at = 0;
    }
    work.add(std::move(item));
  }
  const Status status = work.finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "effect 5");
  EXPECT_EQ(log.effects, upto(5));
}

// An item that hands over what it produced piece by piece, taken by the
// caller in list order.
class Producer final : public OrderedWork::Item
{
public:
  Producer(OrderedWork& work, std::size_t index, int count)
    : m_work(work)
    , m_index(index)
    , m_count(count)
  {
  }

  std::deque<int> produced; // under the work's lock
  std::uint64_t charge() const override { return 1; }

  Result<Next> work(std::size_t /*worker*/) override
  {
    const int value = static_cast<int>(m_index) * 100 + m_made;
    m_work.publish(*this, [&] { produced.push_back(value); });
    return ++m_made < m_count ? Next::More : Next::Done;
  }

private:
  OrderedWork& m_work;
  std::size_t m_index;
  int m_count;
  int m_made = 0;
};

// The caller takes each item's pieces in order; the budget of bytes bounds
// how far the producers run ahead, and with no thread the caller runs the
// pieces of the item it waits for.
TEST(OrderedWork, CallerTakesPiecesInOrder)
{
  for (const std::size_t threads : { 0, 3 }) {
    SCOPED_TRACE(threads);
    OrderedWork work({ .threads = threads, .ahead = 4, .bytes = 8, .front_allowance = 2 });
    std::vector<Producer*> items;
    for (std::size_t i = 0; i < 10; ++i) {
      auto item = std::make_unique<Producer>(work, i, 5);
      items.push_back(item.get());
      work.add(std::move(item));
    }
    std::vector<int> taken;
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (;;) {
        int value = 0;
        const Result<OrderedWork::Waited> waited = work.wait_for(i, [&] {
          if (items[i]->produced.empty()) {
            return false;
          }
          value = items[i]->produced.front();
          items[i]->produced.pop_front();
          return true;
        });
        ASSERT_TRUE(waited);
        if (*waited == OrderedWork::Waited::Ended) {
          break;
        }
        taken.push_back(value);
        work.release(i, 1);
      }
      work.retire(i);
    }
    ASSERT_EQ(taken.size(), 50u);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i], static_cast<int>(i / 5 * 100 + i % 5));
    }
  }
}

// A failure handed in from outside (by the caller that feeds the items)
// stops reservations and the items after it.
TEST(OrderedWork, OutsideFailureStopsReservations)
{
  Log log;
  OrderedWork work({ .threads = 2, .effects = true });
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(work.reserve(1));
    work.add(std::make_unique<TestItem>(log, i, 1), 1);
  }
  work.fail(4, Error{ ErrorCategory::Other, "trailing" });
  EXPECT_FALSE(work.reserve(1));
  const Status status = work.finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "trailing");
  EXPECT_EQ(log.effects, upto(4));
}

} // namespace
} // namespace brv::util
