#pragma once

#include <format/toc.hpp>
#include <util/error.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace brv::engine {

enum class EngineMode
{
  Normal,
  LowMemory
};

// The zstd parameters of one method in one mode; an empty optional leaves the
// library default.
struct EngineSettings
{
  int level = 0;
  std::optional<std::uint32_t> workers;
  std::optional<int> window_log;
  bool checksum = false;

  bool operator==(const EngineSettings&) const = default;
};

// Worker threads for normal mode from the count of logical processors the
// process may run on (0 when unknown).
std::uint32_t worker_count(std::uint32_t processors);

// Low-memory mode when BRIVANE_LOW_MEMORY is present (any value) or less than
// 1 GiB is available; a failed memory query means normal mode.
EngineMode select_mode(bool low_memory_variable_present,
                       std::optional<std::uint64_t> available_memory);

// In normal ultra mode each worker holds a 128 MiB job with its tables and
// output, about ULTRA_WORKER_MEMORY: the worker count is lowered (to one at
// least) so that they fit into the available memory. The frame does not
// depend on the number of workers, so neither do the archive's bytes.
inline constexpr std::uint64_t ULTRA_WORKER_MEMORY = 320ull * 1024 * 1024;
std::uint32_t ultra_worker_cap(std::uint32_t workers,
                               std::optional<std::uint64_t> available_memory);

EngineSettings engine_settings(format::CompressionMethod method,
                               EngineMode mode,
                               std::uint32_t workers);

// One parameter call on the compression context, in the order they are made.
struct CodecStep
{
  enum class Kind
  {
    Level,
    Workers,
    PledgedSize,
    Checksum,
    WindowLog
  };
  Kind kind;
  std::uint64_t value;

  bool operator==(const CodecStep&) const = default;
};

// The calls that configure a context for `settings`: the level first; then in
// normal mode (workers set) the worker count, the pledged size and the
// checksum and window when set; in low-memory mode the window, the pledged
// size and the checksum.
std::vector<CodecStep> codec_steps(const EngineSettings& settings, std::uint64_t pledged_size);

// Told how many bytes of the stream the codec has compressed so far; called
// on the engine's thread, with values that never decrease.
using ConsumedObserver = std::function<void(std::uint64_t)>;

// A stream that can lend its next bytes instead of copying them out; the
// engine then compresses straight from the stream's own buffers.
class LendingReader : public util::Reader
{
public:
  // The next bytes of the stream, valid until the next call of `lend` or
  // `read`; empty at the end.
  virtual Result<std::span<const std::byte>> lend() = 0;
};

// What the machine offers one create, asked once so that every part of it
// (the codec, the read-ahead, the hashing) works from the same answers.
struct Resources
{
  EngineMode mode = EngineMode::Normal;
  // Logical processors the process may run on (0 when unknown).
  std::uint32_t processors = 0;
  // Asked only when BRIVANE_LOW_MEMORY does not decide the mode already.
  std::optional<std::uint64_t> available_memory;
};

// The mode is BRIVANE_LOW_MEMORY in the environment, else chosen from the
// available memory.
Resources current_resources();

// Compresses everything `stream` delivers into one zstd frame whose header
// records `pledged_size`, written through `output` (which is not flushed). A
// stream that delivers another number of bytes fails with "Src size is
// incorrect". The settings follow from the method and `resources`. A stream
// that is a LendingReader is compressed from the bytes it lends.
Status compress_payload(util::Reader& stream,
                        util::Writer& output,
                        format::CompressionMethod method,
                        const Resources& resources,
                        std::uint64_t pledged_size,
                        const ConsumedObserver& consumed = {});

// The same with the settings given, for callers that chose them already.
// When the system grants fewer worker threads than the settings ask for,
// the codec works with as many as it can start, halving the count until it
// starts, which leaves the frame's bytes the same; when not even one starts,
// it fails with "No compression worker thread could be started: <reason>".
Status compress_with_settings(util::Reader& stream,
                              util::Writer& output,
                              const EngineSettings& settings,
                              std::uint64_t pledged_size,
                              const ConsumedObserver& consumed = {});

} // namespace brv::engine
