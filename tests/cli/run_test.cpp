/*
 * Checks that run_command turns whatever a handler does into an exit status and at most one error
 * line. Stub handlers throw, return a failed Status or succeed, and each is placed in a
 * CommandSpec and run with standard error captured.
 */
#include <cli/run.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace brv::cli {
namespace {

Status throws_bad_alloc(const Commands&)
{
  throw std::bad_alloc();
}

Status throws_runtime_error(const Commands&)
{
  throw std::runtime_error("library gave up");
}

Status throws_other(const Commands&)
{
  throw 7;
}

Status fails(const Commands&)
{
  return fail(ErrorCategory::InvalidData, "broken");
}

Status succeeds(const Commands&)
{
  return {};
}

TEST(RunCommand, EveryFailureIsOneErrorLineWithStatusOne)
{
  // The prefix comes from the spec, the rest from the failure: a fixed text for bad_alloc, what()
  // for other standard exceptions, the message of a failed Status, and "Unknown failure" for a
  // thrown int, which carries no text.
  const std::pair<Status (*)(const Commands&), std::string> cases[] = {
    { &throws_bad_alloc, "Failed to read archive: Out of memory\n" },
    { &throws_runtime_error, "Failed to read archive: library gave up\n" },
    { &throws_other, "Failed to read archive: Unknown failure\n" },
    { &fails, "Failed to read archive: broken\n" },
  };
  for (const auto& [handler, ending] : cases) {
    const CommandSpec spec{ "list",  { "l", "ls" },     "", "Failed to read archive: ",
                            handler, command_kind<List> };
    testing::internal::CaptureStderr();
    const int status = run_command(spec, List{});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << ending;
    // Both beginnings are accepted because styling depends on where the tests run.
    EXPECT_TRUE(err.starts_with("Error:") || err.starts_with("\x1b[1;91mError:")) << err;
    EXPECT_TRUE(err.ends_with(ending)) << err;
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
  }

  const CommandSpec ok{ "list",    { "l", "ls" },     "", "Failed to read archive: ",
                        &succeeds, command_kind<List> };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_command(ok, List{}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace brv::cli
