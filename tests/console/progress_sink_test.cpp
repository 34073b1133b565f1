#include <console/progress_sink.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace brv::console {
namespace {

// A clock that moves `step` forward on every reading.
ProgressClockFn stepping_clock(std::chrono::milliseconds step)
{
  auto now = std::make_shared<platform::TimePoint>();
  return [now, step] {
    *now += step;
    return *now;
  };
}

// What `body` writes to standard output.
template<class Body>
std::string stdout_of(Body body)
{
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

TEST(ProgressSink, LinesFollowTheEmissionRuleAndEndWithTheFinishedLine)
{
  // Each reading is 50 ms on: the first count comes 50 ms after the start
  // (too early for 80 ms), the second 100 ms after it.
  std::uint64_t done = 0;
  const std::string out = stdout_of([&] {
    ProgressSink sink(ProgressAction::Extract, 10, nullptr, true, stepping_clock(50ms));
    sink.counted(2, "a");
    sink.counted(3, "b\t");
    sink.counted(5, "c");
    sink.finished("ignored without a bar");
    done = sink.done();
  });
  EXPECT_EQ(done, 10u);
  EXPECT_EQ(out,
            "BRIVVANE_PROGRESS:{\"action\":\"extract\",\"done\":5,\"total\":10,\"file\":\"b\\t\","
            "\"percent\":50.0}\n"
            "BRIVVANE_PROGRESS:{\"action\":\"extract\",\"done\":10,\"total\":10,\"file\":\"c\","
            "\"percent\":100.0}\n"
            "BRIVVANE_PROGRESS:{\"action\":\"extract\",\"done\":10,\"total\":10,\"file\":\"\","
            "\"percent\":100.0}\n");
}

TEST(ProgressSink, IntervalIsTheActions)
{
  // 60 ms steps: due for hashing (60 ms), not for compressing (80 ms).
  const std::string hashing = stdout_of([] {
    ProgressSink sink(ProgressAction::Hash, 10, nullptr, true, stepping_clock(60ms));
    sink.counted(1, "f");
  });
  EXPECT_EQ(hashing, "BRIVVANE_PROGRESS:{\"action\":\"hash\",\"phase\":\"scanning\",\"done\":1,"
                     "\"total\":10,\"file\":\"f\",\"percent\":10.0}\n");
  const std::string compressing = stdout_of([] {
    ProgressSink sink(ProgressAction::Compress, 10, nullptr, true, stepping_clock(60ms));
    sink.counted(1, "f");
  });
  EXPECT_EQ(compressing, "");
}

TEST(ProgressSink, WithoutJsonNothingReachesStandardOutput)
{
  const std::string out = stdout_of([] {
    ProgressSink nowhere;
    nowhere.counted(4, "a");
    nowhere.finished();
    EXPECT_EQ(nowhere.done(), 4u);

    // The bar draws on standard error only (and not at all off a terminal).
    ProgressSink bar(ProgressAction::Extract, 4, ProgressOptions{ .show_bar = true },
                     BarStyle::Extract, "Extracting files...");
    bar.counted(4, "a");
    bar.finished("Extraction completed & verified successfully!");

    ProgressBar borrowed(4, BarStyle::Create, "Compressing with Brivane...");
    ProgressSink stream(ProgressAction::Compress, 4, &borrowed, false);
    stream.counted(4, "a");
  });
  EXPECT_EQ(out, "");
}

TEST(ProgressSink, AFailedPhaseWritesNoFinishedLine)
{
  const std::string out = stdout_of([] {
    ProgressSink sink(ProgressAction::Compress, 4, nullptr, true, stepping_clock(0ms));
    sink.counted(1, "a");
  });
  EXPECT_EQ(out, "");
}

} // namespace
} // namespace brv::console
