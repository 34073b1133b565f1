#include <platform/interrupt.hpp>
#include <platform/interrupt_registry.hpp>

#include <atomic>
#include <utility>

namespace brv::platform {

namespace {

std::atomic<bool> g_line_open{ false };
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

} // namespace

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
