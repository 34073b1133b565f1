#pragma once

#include <console/progress_bar.hpp>
#include <create/input_entry.hpp>
#include <create/progress_clock.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace brv::create {

// The uncompressed payload: the contents of all files in entry order, each
// filtered file passed through the x86 transform. Counts delivered bytes for
// the bar and the "compress" progress lines. One read never mixes two files.
class SolidInputStream final : public util::Reader
{
public:
  SolidInputStream(std::vector<InputEntry> entries,
                   console::ProgressBar* bar,
                   bool json_progress,
                   std::uint64_t total,
                   ProgressClock clock = system_progress_clock());
  ~SolidInputStream() override;
  SolidInputStream(const SolidInputStream&) = delete;
  SolidInputStream& operator=(const SolidInputStream&) = delete;

  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace brv::create
