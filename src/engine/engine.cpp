// The engine turns the user's method and the machine's state into zstd
// parameters and streams the whole payload through one compression context.
// Normal mode lets the library spread the work over one worker per logical
// processor the process may run on (at least two); low-memory mode, chosen
// by BRIVANE_LOW_MEMORY or when less than 1 GiB is free, works
// single-threaded with a 4 MiB window so that the codec's memory stays small
// whatever the input.
#include <engine/engine.hpp>
#include <platform/os_error.hpp>
#include <platform/system.hpp>
#include <util/zstd.hpp>

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_getFrameProgression
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace brv::engine {

namespace {

constexpr std::uint64_t LOW_MEMORY_THRESHOLD = 1024ull * 1024 * 1024;
constexpr std::uint32_t UNKNOWN_PROCESSORS_WORKERS = 8;
constexpr std::size_t READ_BUFFER_SIZE = 1024 * 1024;
// Compressed output leaves in large pieces: every piece costs the thread
// feeding the codec a call into the output.
constexpr std::size_t STAGING_BUFFER_SIZE = 1024 * 1024;
constexpr std::uint64_t REPORT_STEP = 256 * 1024;
constexpr int ULTRA_WINDOW_LOG = 25;
constexpr int LOW_MEMORY_WINDOW_LOG = 22;

bool is_ultra(format::CompressionMethod method)
{
  return method == format::CompressionMethod::ZstdUltra ||
         method == format::CompressionMethod::Lzma2Ultra;
}

Status checked(std::size_t code)
{
  if (ZSTD_isError(code)) {
    return std::unexpected(util::zstd_error(code));
  }
  return {};
}

Status apply(ZSTD_CCtx* ctx, const CodecStep& step)
{
  const int value = static_cast<int>(step.value);
  switch (step.kind) {
    case CodecStep::Kind::Level:
      return checked(ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, value));
    case CodecStep::Kind::Workers:
      return checked(ZSTD_CCtx_setParameter(ctx, ZSTD_c_nbWorkers, value));
    case CodecStep::Kind::PledgedSize:
      return checked(ZSTD_CCtx_setPledgedSrcSize(ctx, step.value));
    case CodecStep::Kind::Checksum:
      return checked(ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, value));
    case CodecStep::Kind::WindowLog:
      return checked(ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, value));
  }
  internal_error("unknown codec step");
}

// A fresh context with `settings` applied, for a frame of `pledged_size`
// bytes.
Result<util::ZstdCCtx> configured_context(const EngineSettings& settings,
                                          std::uint64_t pledged_size)
{
  util::ZstdCCtx ctx = util::make_zstd_cctx();
  for (const CodecStep& step : codec_steps(settings, pledged_size)) {
    TRY(apply(ctx.get(), step));
  }
  return ctx;
}

// The error for a codec that could not start even one worker: the system's
// reason when it refuses a thread now, else the codec's own (memory).
Error no_worker_error(std::size_t code)
{
  try {
    std::thread probe([] {});
    probe.join();
  } catch (const std::system_error& refused) {
    return Error{ ErrorCategory::Other, "No compression worker thread could be started: " +
                                          platform::os_error(refused.code()).message };
  } catch (const std::bad_alloc&) {
  }
  return util::zstd_error(code);
}

// The compression context of one frame. The first call that compresses
// starts the codec's workers, all of them or none: one that the system
// refuses makes that call fail with an allocation error before it takes any
// input or gives any output. The frame is then begun again in a fresh
// context with half as many workers, down to one; its bytes are the same
// for any number of workers from one up.
class Codec
{
public:
  static Result<Codec> open(const EngineSettings& settings, std::uint64_t pledged_size)
  {
    TRY_ASSIGN(util::ZstdCCtx ctx, configured_context(settings, pledged_size));
    return Codec(std::move(ctx), settings, pledged_size);
  }

  ZSTD_CCtx* get() const { return m_ctx.get(); }

  // Makes one call `codec(context)`; a first call that the workers' start
  // failed is made again with fewer workers.
  template<class Call>
  Result<std::size_t> call(const Call& codec)
  {
    for (;;) {
      const std::size_t code = codec(m_ctx.get());
      const bool refused = !m_begun && m_settings.workers && ZSTD_isError(code) &&
                           ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation;
      if (!refused) {
        m_begun = true;
        TRY(checked(code));
        return code;
      }
      if (*m_settings.workers <= 1) {
        return std::unexpected(no_worker_error(code));
      }
      m_settings.workers = *m_settings.workers / 2;
      TRY_ASSIGN(m_ctx, configured_context(m_settings, m_pledged_size));
    }
  }

private:
  Codec(util::ZstdCCtx ctx, const EngineSettings& settings, std::uint64_t pledged_size)
    : m_ctx(std::move(ctx))
    , m_settings(settings)
    , m_pledged_size(pledged_size)
  {
  }

  util::ZstdCCtx m_ctx;
  EngineSettings m_settings;
  std::uint64_t m_pledged_size;
  bool m_begun = false;
};

// Passes what the codec produced into `staging` on to the output and empties
// the staging buffer again.
Status drain(ZSTD_outBuffer& staging, util::Writer& output)
{
  if (staging.pos > 0) {
    TRY(output.write_all(std::span(static_cast<const std::byte*>(staging.dst), staging.pos)));
    staging.pos = 0;
  }
  return {};
}

} // namespace

std::uint32_t worker_count(std::uint32_t processors)
{
  if (processors == 0) {
    return UNKNOWN_PROCESSORS_WORKERS;
  }
  return processors <= 2 ? 2 : processors;
}

EngineMode select_mode(bool low_memory_variable_present,
                       std::optional<std::uint64_t> available_memory)
{
  if (low_memory_variable_present) {
    return EngineMode::LowMemory;
  }
  if (available_memory && *available_memory < LOW_MEMORY_THRESHOLD) {
    return EngineMode::LowMemory;
  }
  return EngineMode::Normal;
}

std::uint32_t ultra_worker_cap(std::uint32_t workers, std::optional<std::uint64_t> available_memory)
{
  if (!available_memory) {
    return workers;
  }
  const std::uint64_t fit = std::max<std::uint64_t>(1, *available_memory / ULTRA_WORKER_MEMORY);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(workers, fit));
}

EngineSettings engine_settings(format::CompressionMethod method,
                               EngineMode mode,
                               std::uint32_t workers)
{
  using enum format::CompressionMethod;
  EngineSettings settings;
  if (mode == EngineMode::LowMemory) {
    settings.level = method == ZstdFast ? 3 : method == ZstdBalanced ? 6 : 9;
    settings.window_log = LOW_MEMORY_WINDOW_LOG;
    settings.checksum = true;
    return settings;
  }
  settings.level = method == ZstdFast ? 3 : method == ZstdBalanced ? 6 : 12;
  settings.workers = workers;
  if (is_ultra(method)) {
    settings.checksum = true;
    settings.window_log = ULTRA_WINDOW_LOG;
  }
  return settings;
}

std::vector<CodecStep> codec_steps(const EngineSettings& settings, std::uint64_t pledged_size)
{
  using Kind = CodecStep::Kind;
  std::vector<CodecStep> steps{ { Kind::Level, static_cast<std::uint64_t>(settings.level) } };
  if (settings.workers) {
    steps.push_back({ Kind::Workers, *settings.workers });
    steps.push_back({ Kind::PledgedSize, pledged_size });
    if (settings.checksum) {
      steps.push_back({ Kind::Checksum, 1 });
    }
    if (settings.window_log) {
      steps.push_back({ Kind::WindowLog, static_cast<std::uint64_t>(*settings.window_log) });
    }
    return steps;
  }
  if (settings.window_log) {
    steps.push_back({ Kind::WindowLog, static_cast<std::uint64_t>(*settings.window_log) });
  }
  steps.push_back({ Kind::PledgedSize, pledged_size });
  if (settings.checksum) {
    steps.push_back({ Kind::Checksum, 1 });
  }
  return steps;
}

Resources current_resources()
{
  Resources resources;
  resources.processors = platform::usable_processor_count();
  // Memory is only asked about when the variable does not decide already.
  if (platform::get_env("BRIVANE_LOW_MEMORY").has_value()) {
    resources.mode = EngineMode::LowMemory;
  } else {
    resources.available_memory = platform::available_memory();
    resources.mode = select_mode(false, resources.available_memory);
  }
  return resources;
}

Status compress_payload(util::Reader& stream,
                        util::Writer& output,
                        format::CompressionMethod method,
                        const Resources& resources,
                        std::uint64_t pledged_size,
                        const ConsumedObserver& consumed)
{
  // One worker per processor the process may run on: more would only take
  // turns on the same processors, each with its own job buffers and tables
  // thrashing the caches (the bytes do not depend on the count).
  std::uint32_t workers = worker_count(resources.processors);
  if (resources.mode == EngineMode::Normal && is_ultra(method)) {
    workers = ultra_worker_cap(workers, resources.available_memory);
  }
  return compress_with_settings(stream, output, engine_settings(method, resources.mode, workers),
                                pledged_size, consumed);
}

Status compress_with_settings(util::Reader& stream,
                              util::Writer& output,
                              const EngineSettings& settings,
                              std::uint64_t pledged_size,
                              const ConsumedObserver& consumed)
{
  TRY_ASSIGN(Codec codec, Codec::open(settings, pledged_size));

  // A lending stream's bytes go to the codec without a copy of their own.
  auto* const lending = dynamic_cast<LendingReader*>(&stream);
  std::vector<std::byte> read_buffer(lending ? 0 : READ_BUFFER_SIZE);
  const auto next_chunk = [&]() -> Result<std::span<const std::byte>> {
    if (lending) {
      return lending->lend();
    }
    TRY_ASSIGN(const std::size_t n, stream.read(read_buffer));
    return std::span<const std::byte>(read_buffer.data(), n);
  };
  std::vector<std::byte> staging_buffer(STAGING_BUFFER_SIZE);
  ZSTD_outBuffer staging{ staging_buffer.data(), staging_buffer.size(), 0 };
  // With worker threads the codec buffers whole jobs of input before it
  // compresses them, so the bytes handed over say little about progress;
  // the frame progression counts what was actually compressed.
  // Asking takes the lock of every job in flight, which the workers also
  // take, so it is done once per REPORT_STEP of input, and after the calls
  // that waited for the workers anyway (all input buffers full, and every
  // step of the end).
  std::uint64_t fed = 0;
  std::uint64_t reported_at = 0;
  const auto report = [&](bool always) {
    if (consumed && (always || fed - reported_at >= REPORT_STEP)) {
      reported_at = fed;
      consumed(ZSTD_getFrameProgression(codec.get()).consumed);
    }
  };

  // The workers start before the first read, so that threads the stream
  // starts to read ahead cannot take the last the system grants: a call
  // without input starts the frame and compresses nothing.
  ZSTD_inBuffer nothing{ nullptr, 0, 0 };
  TRY(codec.call([&](ZSTD_CCtx* c) { return ZSTD_compressStream(c, &staging, &nothing); }));
  TRY(drain(staging, output));

  for (;;) {
    TRY_ASSIGN(const std::span<const std::byte> bytes, next_chunk());
    if (bytes.empty()) {
      break;
    }
    ZSTD_inBuffer chunk{ bytes.data(), bytes.size(), 0 };
    while (chunk.pos < chunk.size) {
      const std::size_t before = chunk.pos;
      TRY(codec.call([&](ZSTD_CCtx* c) { return ZSTD_compressStream(c, &staging, &chunk); }));
      TRY(drain(staging, output));
      fed += chunk.pos - before;
      // A call that took nothing waited for the workers while they went
      // on compressing: the progression is worth asking then as well.
      report(chunk.pos == before);
    }
  }

  for (;;) {
    TRY_ASSIGN(const std::size_t remaining,
               codec.call([&](ZSTD_CCtx* c) { return ZSTD_endStream(c, &staging); }));
    TRY(drain(staging, output));
    if (remaining == 0) {
      if (consumed) {
        consumed(fed); // the frame is complete: everything was compressed
      }
      return {};
    }
    report(true);
  }
}

} // namespace brv::engine
