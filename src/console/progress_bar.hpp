#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brv::console {

enum class BarStyle {
  Create,  // cyan/blue bar
  Extract, // yellow/blue bar
};

// A terminal progress bar on standard error, measured in bytes:
//   {spinner} [{elapsed}] [{bar:40}] {bytes}/{total_bytes} ({eta}) {msg}
// It draws nothing when standard error is not a terminal, and redraws at most
// 20 times a second. Destroying a bar that was not finished leaves it on the
// screen as it was last drawn.
class ProgressBar
{
public:
  ProgressBar(std::uint64_t length, BarStyle style, std::string message);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void inc(std::uint64_t delta);
  // Draws the bar complete with `message` and leaves it on the screen.
  void finish_with_message(std::string_view message);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace brv::console
