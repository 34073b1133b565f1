// The benchmark runs each contender's compression and extraction in turn,
// timing both with the monotonic clock, and prints one table sorted by size.
#include <bench/benchmark.hpp>
#include <bench/reference_zip.hpp>
#include <bench/report.hpp>
#include <console/style.hpp>
#include <create/writer.hpp>
#include <extract/native.hpp>
#include <extract/rar.hpp>
#include <extract/zip.hpp>
#include <platform/clock.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <platform/process.hpp>
#include <platform/rar_tools.hpp>
#include <platform/system.hpp>
#include <util/text.hpp>
#include <util/unicode.hpp>

#include <chrono>

namespace brv::bench {

namespace fs = std::filesystem;

namespace {

// Totals over the target. The byte sum later divides each archive size, so it has to describe the
// same data that the contenders pack.
struct InputCount
{
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The duration cast truncates toward zero: 1.9 ms is reported as 1, and anything under a
// millisecond as 0.
std::uint64_t elapsed_ms(platform::TimePoint start)
{
  const auto elapsed = platform::now() - start;
  return static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Regular files only; links below the target are neither followed nor
// counted, while the target itself is looked at through a link.
Result<InputCount> count_input(const fs::path& target)
{
  InputCount count;
  TRY(platform::walk(target, platform::FollowRootLink::yes,
                     [&](const platform::WalkEntry& entry) -> Status {
                       if (entry.is_dir || entry.is_symlink) {
                         return {};
                       }
                       // An entry that cannot be queried ends the walk with its error, so a count
                       // is either complete or not returned.
                       TRY_ASSIGN(const platform::FileStatus st,
                                  entry.path == target ? platform::status(entry.path)
                                                       : platform::symlink_status(entry.path));
                       // Devices, sockets and the like add neither to the file count nor to the
                       // bytes.
                       if (st.type == platform::FileType::Regular) {
                         count.bytes += st.size;
                         ++count.files;
                       }
                       return {};
                     }));
  return count;
}

// Holds what the contenders share: the target, the scratch folder, the divisor for the ratios and
// the rows collected so far. Each contender writes its own archive and extraction folder names
// below m_folder, so their outputs do not collide.
class Bench
{
public:
  // total_bytes must not be zero, because add_result divides by it; run_benchmark turns such a
  // target away first.
  Bench(fs::path target, fs::path folder, std::uint64_t total_bytes, bool styling)
    : m_target(std::move(target))
    , m_folder(std::move(folder))
    , m_total(total_bytes)
    , m_styling(styling)
  {
  }

  // The first error stops the sequence and the remaining contenders do not run. A skipped RAR run
  // returns success, so ZIP still follows it.
  Status run()
  {
    TRY(run_native("[1/4] Running Brivane (Ultra Mode)...", format::CompressionMethod::ZstdUltra,
                   "test_brivane_ultra.brv", "extract_brv_ultra", "Brivane (.brv) Ultra"));
    TRY(run_native("[2/4] Running Brivane (Fast Mode)...", format::CompressionMethod::ZstdFast,
                   "test_brivane_fast.brv", "extract_brv_fast", "Brivane (.brv) Fast"));
    TRY(run_rar());
    TRY(run_zip());
    return {};
  }

  const std::vector<BenchResult>& results() const { return m_results; }

private:
  Status run_native(std::string_view line,
                    format::CompressionMethod method,
                    const char* archive_name,
                    const char* extract_name,
                    const char* label)
  {
    console::print_report(progress_text(line, m_styling));
    const fs::path archive = m_folder / archive_name;
    create::CreateRequest request;
    request.output = archive;
    request.inputs = { m_target };
    request.method = method;

    // Asking for the archive size comes after the first reading is stored and before the clock is
    // restarted, so it counts towards neither time.
    auto start = platform::now();
    TRY(create::create_archive(request));
    const std::uint64_t compress_ms = elapsed_ms(start);
    TRY_ASSIGN(const platform::FileStatus st, platform::status(archive));

    start = platform::now();
    TRY(extract::extract_native(archive, m_folder / extract_name, console::ProgressOptions{}));
    // The second reading is taken while the arguments are evaluated, before add_result touches the
    // vector.
    add_result(label, st.size, compress_ms, elapsed_ms(start));
    return {};
  }

  Status run_rar()
  {
    const platform::RarTool rar = platform::rar_compress_tool();
    // A tool given by name has no path to look up, so it is started once with a harmless switch.
    // Any exit code counts as found, since has_value only tells that the process ran; a tool given
    // by path just has to exist.
    const bool by_name = rar.test == platform::RarToolTest::Starts;
    const bool found =
      by_name
        ? platform::run_process(rar.program, { "-?" }, platform::ChildStdio::Discard).has_value()
        : platform::exists(platform::path_from_utf8(rar.program));
    if (!found) {
      console::print_report(skip_text("[3/4] WinRAR not found at " + rar.program +
                                        (by_name ? " (searched PATH)" : "") +
                                        " - Skipping RAR test.",
                                      m_styling));
      return {};
    }
    console::print_report(
      progress_text("[3/4] Running WinRAR (.rar - Maximum Solid)...", m_styling));
    const fs::path archive = m_folder / "test_winrar.rar";
    const fs::path destination = m_folder / "extract_rar";
    // Done before the clock starts, so that making the folder is not charged to RAR.
    TRY(platform::create_directories(destination));

    auto start = platform::now();
    // "a" adds to an archive, -m5 picks the strongest compression, -s makes it solid and -y
    // answers prompts, which nobody would see with the output discarded.
    const auto compressed = platform::run_process(
      rar.program,
      { "a", "-m5", "-s", "-y", platform::utf8_of(archive), platform::utf8_of(m_target) },
      platform::ChildStdio::Discard);
    // Three cases drop the row without an error: the process did not start, it returned a non-zero
    // code, or no archive appeared. The first test must come first, as the second reads the exit
    // code.
    if (!compressed || *compressed != 0 || !platform::exists(archive)) {
      return {}; // RAR could not make its archive: left out of the table
    }
    const std::uint64_t compress_ms = elapsed_ms(start);
    TRY_ASSIGN(const platform::FileStatus st, platform::status(archive));

    // Extraction may use a different program from the one that compressed; the compressor is the
    // fallback.
    const std::string extractor = extract::find_rar_tool().value_or(rar.program);
    start = platform::now();
    TRY_ASSIGN(const int code, platform::run_process(
                                 extractor, extract::rar_extract_arguments(archive, destination),
                                 platform::ChildStdio::Discard));
    // Stricter than the compression step: once an archive exists, a failed extraction ends the
    // whole benchmark, because its time would not measure a full unpacking.
    if (code != 0) {
      return fail(ErrorCategory::InvalidData, "WinRAR extraction failed; invalid benchmark");
    }
    add_result("WinRAR (.rar) Max Solid", st.size, compress_ms, elapsed_ms(start));
    return {};
  }

  Status run_zip()
  {
    console::print_report(progress_text("[4/4] Running Standard ZIP (.zip)...", m_styling));
    const fs::path archive = m_folder / "test_standard.zip";
    const fs::path destination = m_folder / "extract_zip";
    // Like the RAR folder, created outside the timed section.
    TRY(platform::create_directories(destination));

    auto start = platform::now();
    TRY(write_reference_zip(m_target, archive));
    const std::uint64_t compress_ms = elapsed_ms(start);
    TRY_ASSIGN(const platform::FileStatus st, platform::status(archive));

    start = platform::now();
    TRY(extract::extract_zip(archive, destination, false));
    add_result("Standard ZIP (.zip)", st.size, compress_ms, elapsed_ms(start));
    return {};
  }

  void add_result(const char* label,
                  std::uint64_t size,
                  std::uint64_t compress_ms,
                  std::uint64_t decompress_ms)
  {
    // Archive size as a percentage of the input: 250 bytes from 1000 give 25.0, and an archive
    // larger than its input gives more than 100.
    const double ratio = static_cast<double>(size) / static_cast<double>(m_total) * 100.0;
    m_results.push_back(BenchResult{ label, size, ratio, compress_ms, decompress_ms });
  }

  fs::path m_target;
  fs::path m_folder;
  std::uint64_t m_total;
  bool m_styling;
  std::vector<BenchResult> m_results;
};

} // namespace

// Checks and counts the target, then creates the scratch folder, runs the contenders and prints
// the table. The count must come before Bench is built, since it supplies the divisor for the
// ratios.
Status run_benchmark(const fs::path& target)
{
  const std::string target_text = util::display_text(platform::path_text(target));
  // Tested before the banner so that a bad path produces only the error. Any failure to query the
  // path is reported as not found.
  if (!platform::status(target)) {
    return fail(ErrorCategory::NotFound, "Target path does not exist: " + target_text);
  }
  const bool styling = console::styling_enabled();
  console::print_report(banner_text(styling));

  TRY_ASSIGN(const InputCount count, count_input(target));
  // Also refuses a folder that holds nothing but empty files, for which a ratio would mean a
  // division by zero.
  if (count.bytes == 0) {
    return fail(ErrorCategory::InvalidInput, "Benchmark requires non-empty files");
  }
  console::print_report(target_summary_text(target_text, count.files, count.bytes, styling));

  // A fresh folder of our own: a fixed name in the shared temporary
  // directory could be planted by someone else beforehand.
  TRY_ASSIGN(const fs::path temp, platform::temp_directory());
  TRY_ASSIGN(const fs::path folder,
             platform::create_unique_directory(
               temp, "brivane_bench_" + std::to_string(platform::process_id()) + "_"));

  Bench bench(target, folder, count.bytes, styling);
  // An error returns here, ahead of the removal and the table, so rows already measured are not
  // printed.
  TRY(bench.run());
  (void)platform::remove_all(folder); // a leftover folder does not spoil the result

  console::print_report(results_table(bench.results(), styling));
  return {};
}

} // namespace brv::bench
