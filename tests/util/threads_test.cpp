#include <util/threads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace brv::util {
namespace {

// A body whose copies fail with std::bad_alloc once `copies_left` is used
// up: each thread started holds a copy of the body, so the starts after
// that fail as a thread whose state cannot be allocated does.
std::atomic<int> copies_left{ 0 };
std::atomic<int> runs{ 0 };

struct CountedBody
{
  CountedBody() = default;
  CountedBody(CountedBody&&) noexcept = default;
  CountedBody(const CountedBody&)
  {
    if (copies_left.fetch_sub(1) <= 0) {
      throw std::bad_alloc();
    }
  }
  CountedBody& operator=(const CountedBody&) = default;
  CountedBody& operator=(CountedBody&&) noexcept = default;
  void operator()() const { ++runs; }
};

TEST(StartThreads, AStartThatCannotAllocateEndsTheStartingWithTheThreadsRunning)
{
  const std::function<void()> body = CountedBody{};
  struct Case
  {
    int copies;
    std::size_t at_least;
    std::size_t started; // a throw when none is required and none started
  };
  for (const Case& c : { Case{ 2, 0, 2 }, Case{ 2, 1, 2 }, Case{ 0, 0, 0 }, Case{ 5, 1, 5 } }) {
    SCOPED_TRACE(c.copies);
    copies_left = c.copies;
    runs = 0;
    std::vector<std::thread> threads;
    EXPECT_EQ(start_threads(threads, 5, body, c.at_least), c.started);
    EXPECT_EQ(threads.size(), c.started);
    for (std::thread& thread : threads) {
      thread.join();
    }
    EXPECT_EQ(runs, static_cast<int>(c.started));
  }
  // One thread required and none started: the failure is thrown, with
  // nothing left to join.
  copies_left = 0;
  std::vector<std::thread> threads;
  EXPECT_THROW(start_threads(threads, 3, body, 1), std::bad_alloc);
  EXPECT_TRUE(threads.empty());
}

} // namespace
} // namespace brv::util
