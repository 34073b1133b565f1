// Placeholders: replaced file by file as the benchmark lands.
#include <bench/benchmark.hpp>
#include <bench/reference_zip.hpp>

namespace brv::bench {

Status write_reference_zip(const std::filesystem::path&, const std::filesystem::path&)
{
  return fail(ErrorCategory::Other, "not implemented yet");
}
Status run_benchmark(const std::filesystem::path&)
{
  return fail(ErrorCategory::Other, "not implemented yet");
}

} // namespace brv::bench
