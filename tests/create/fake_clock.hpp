#pragma once

#include <create/progress_clock.hpp>

#include <memory>

namespace brv::test {

// A clock that moves `step` forward on every reading (zero: frozen).
inline create::ProgressClock fake_clock(std::chrono::milliseconds step)
{
  auto now = std::make_shared<platform::TimePoint>();
  return [now, step] {
    *now += step;
    return *now;
  };
}

} // namespace brv::test
