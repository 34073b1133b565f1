#include <bench/benchmark.hpp>
#include <cli/commands.hpp>

namespace brv::cli {

// Everything the benchmark prints is its own.
Status run_benchmark(const Benchmark& command)
{
  return bench::run_benchmark(command.target);
}

} // namespace brv::cli
