#pragma once

#include <console/progress_bar.hpp>
#include <console/progress_line.hpp>
#include <create/input_entry.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace brv::create {

// The uncompressed payload: the contents of all files in entry order, each
// filtered file passed through the x86 transform. Counts delivered bytes for
// the bar and the "compress" progress lines.
class SolidInputStream final : public util::Reader
{
public:
  SolidInputStream(std::vector<InputEntry> entries,
                   console::ProgressBar* bar,
                   bool json_progress,
                   std::uint64_t total);
  ~SolidInputStream() override;

  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace brv::create
