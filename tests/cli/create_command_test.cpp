#include <cli/commands.hpp>
#include <platform/system.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace brv::cli {
namespace {

// The variable must be in the environment the engine sees; each case runs in
// a child process so that the test process keeps its own environment.
int low_memory_after_create(bool low_memory)
{
  const test::TempDir dir;
  if (!platform::set_env("BRIVANE_LOW_MEMORY", "inherited")) {
    return 3;
  }
  Create command;
  command.archive = dir / "out.brv";
  command.inputs = { dir / "missing" };
  command.low_memory = low_memory;
  command.json_progress = true;
  (void)run_create(command);
  const auto value = platform::get_env("BRIVANE_LOW_MEMORY");
  return value == "1" ? 1 : value == "inherited" ? 0 : 2;
}

TEST(CreateCommandDeathTest, LowMemorySetsTheEngineVariable)
{
  EXPECT_EXIT(std::exit(low_memory_after_create(true)), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(std::exit(low_memory_after_create(false)), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace brv::cli
