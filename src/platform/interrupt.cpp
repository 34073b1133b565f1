#include <platform/interrupt.hpp>
#include <platform/interrupt_registry.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace brv::platform {

namespace {

std::atomic<bool> g_line_open{ false };
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Set by the first interrupt taken; the threads holding an InterruptHold,
// and this thread's holds, nested.
std::atomic<bool> g_interrupted{ false };
std::atomic<int> g_holding{ 0 };
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
thread_local int t_holds = 0;

} // namespace

void InterruptRegistry::interrupt_taken()
{
  g_interrupted.store(true);
}

bool InterruptRegistry::holds_under_way()
{
  return g_holding.load() != 0;
}

InterruptHold::InterruptHold()
{
  if (t_holds++ > 0) {
    return;
  }
  InterruptRegistry::hold_back_on_this_thread();
  // After the count: an interrupt that does not see this hold is seen here
  // (both are sequentially consistent).
  g_holding.fetch_add(1);
  if (g_interrupted.load()) {
    // The interrupt ends the process; this step is not taken.
    g_holding.fetch_sub(1);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
}

InterruptHold::~InterruptHold()
{
  if (--t_holds == 0) {
    g_holding.fetch_sub(1);
    InterruptRegistry::let_through_on_this_thread();
  }
}

bool InterruptRegistry::line_open()
{
  return g_line_open.load();
}

void set_terminal_line_open(bool open)
{
  g_line_open.store(open);
}

InterruptRemoval::InterruptRemoval(InterruptRemoval&& other) noexcept
  : m_id(std::exchange(other.m_id, 0))
{
}

InterruptRemoval& InterruptRemoval::operator=(InterruptRemoval&& other) noexcept
{
  if (this != &other) {
    release();
    m_id = std::exchange(other.m_id, 0);
  }
  return *this;
}

InterruptRemoval::~InterruptRemoval()
{
  release();
}

void InterruptRemoval::release()
{
  if (m_id != 0) {
    InterruptRegistry::release(std::exchange(m_id, 0));
  }
}

} // namespace brv::platform
