// Placeholders: replaced file by file as the engine lands.
#include <engine/engine.hpp>

namespace brv::engine {

std::uint32_t worker_count(std::uint32_t) { return 0; }
EngineMode select_mode(bool, std::optional<std::uint64_t>) { return EngineMode::Normal; }
EngineSettings engine_settings(format::CompressionMethod, EngineMode, std::uint32_t) { return {}; }
Status compress_payload(util::Reader&, util::Writer&, format::CompressionMethod, std::uint64_t)
{
  return fail(ErrorCategory::Other, "not implemented yet");
}

} // namespace brv::engine
