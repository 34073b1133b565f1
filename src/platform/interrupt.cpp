#include <platform/interrupt.hpp>
#include <platform/interrupt_registry.hpp>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

namespace brv::platform {

namespace {

struct State
{
  std::mutex mutex;
  std::map<std::uint64_t, std::function<void()>> removals;
  std::vector<std::function<void()>> actions;
  std::uint64_t next_id = 1;
  std::atomic<bool> line_open{ false };
};

// Never destroyed: an interrupt may come while the program ends, after the
// destructors of static objects have run.
State& state()
{
  static State* const instance = new State;
  return *instance;
}

} // namespace

std::unique_lock<std::mutex> InterruptRegistry::lock()
{
  return std::unique_lock<std::mutex>(state().mutex);
}

InterruptRemoval InterruptRegistry::add_removal(const std::unique_lock<std::mutex>& /*held*/,
                                                std::function<void()> remove)
{
  State& s = state();
  const std::uint64_t id = s.next_id++;
  s.removals.emplace(id, std::move(remove));
  return InterruptRemoval(id);
}

void InterruptRegistry::add_action(std::function<void()> action)
{
  const std::lock_guard<std::mutex> held(state().mutex);
  state().actions.push_back(std::move(action));
}

void InterruptRegistry::clean_up(void (*end_line)())
{
  State& s = state();
  s.mutex.lock(); // for good: the program ends after this
  for (const auto& [id, remove] : s.removals) {
    remove();
  }
  for (const std::function<void()>& action : s.actions) {
    action();
  }
  if (s.line_open.load()) {
    end_line();
  }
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
  if (m_id == 0) {
    return;
  }
  const std::lock_guard<std::mutex> held(state().mutex);
  state().removals.erase(std::exchange(m_id, 0));
}

void set_terminal_line_open(bool open)
{
  state().line_open.store(open);
}

} // namespace brv::platform
