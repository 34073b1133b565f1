#pragma once

#include <platform/clock.hpp>

#include <functional>

namespace brv::create {

// Where the progress emitters read the time; tests pass a fake one so that
// the throttle's decisions do not depend on how fast the machine is.
using ProgressClock = std::function<platform::TimePoint()>;

inline ProgressClock system_progress_clock()
{
  return [] { return platform::now(); };
}

} // namespace brv::create
