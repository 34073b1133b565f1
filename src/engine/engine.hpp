#pragma once

#include <format/toc.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <optional>

namespace brv::engine {

enum class EngineMode { Normal, LowMemory };

// The zstd parameters of one method in one mode; an empty optional leaves the
// library default.
struct EngineSettings {
  int level = 0;
  std::optional<std::uint32_t> workers;
  std::optional<int> window_log;
  bool checksum = false;

  bool operator==(const EngineSettings&) const = default;
};

// Worker threads for normal mode from the logical processor count (0 when
// unknown).
std::uint32_t worker_count(std::uint32_t processors);

// Low-memory mode when BRIVANE_LOW_MEMORY is present (any value) or less than
// 1 GiB is available; a failed memory query means normal mode.
EngineMode select_mode(bool low_memory_variable_present, std::optional<std::uint64_t> available_memory);

EngineSettings engine_settings(format::CompressionMethod method, EngineMode mode, std::uint32_t workers);

// Compresses everything `stream` delivers into one zstd frame whose header
// records `pledged_size`, written through `output` (which is not flushed). A
// stream that delivers another number of bytes fails with "Src size is
// incorrect".
Status compress_payload(util::Reader& stream,
                        util::Writer& output,
                        format::CompressionMethod method,
                        std::uint64_t pledged_size);

} // namespace brv::engine
