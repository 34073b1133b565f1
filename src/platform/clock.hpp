#pragma once

#include <chrono>

namespace brv::platform {

// The monotonic clock used for timings and progress throttling.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline TimePoint now()
{
  return Clock::now();
}

} // namespace brv::platform
