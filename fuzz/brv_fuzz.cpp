// Mutation harness: takes seed archives, mutates them and feeds every mutant
// to open_archive, native extraction and ZIP extraction, each extraction into
// a fresh folder inside a sandbox that must hold nothing else afterwards.
// Crashes and sanitizer reports end the process (the driver, run.sh, keeps
// the input); escapes, links and slow inputs are saved and reported here.
//
//   brv_fuzz --seeds DIR --work DIR --findings DIR [--rng N]
//            [--iterations N] [--seconds S] [--targets open,native,zip]
//   brv_fuzz --work DIR --replay FILE...

#include <cli/reports.hpp>
#include <extract/native.hpp>
#include <extract/zip.hpp>
#include <format/open_archive.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mutators.hpp"

namespace fs = std::filesystem;
using namespace brv;
using namespace brv::fuzz;

namespace {

// Largest input read_whole accepts, for seeds and --replay files alike: 8388608 bytes pass, one
// byte more makes it return nothing.
constexpr std::size_t SEED_SIZE_LIMIT = 8 * 1024 * 1024;
// Caps the growth by novel mutants in campaign(); the seeds themselves are loaded without regard
// to it.
constexpr std::size_t POOL_LIMIT = 4000;

// Needs work, together with seeds or replay. An empty findings path means that problems are
// printed and counted but no input is copied.
struct Options
{
  fs::path seeds;
  fs::path work;
  fs::path findings;
  std::uint64_t rng = 1;
  std::uint64_t iterations = 1'000'000'000;
  // Looked at between iterations, so a slow input can carry the run past it.
  double seconds = 60;
  double slow_seconds = 5;
  std::set<std::string> targets{ "open", "native", "zip" };
  std::vector<fs::path> replay;
};

// Appends chunks of 64 KiB until a read returns 0. An empty file yields empty Bytes, which is not
// the same as nothing: that stands for a file that could not be opened or read, or is over the
// limit.
std::optional<Bytes> read_whole(const fs::path& path)
{
  auto file = platform::File::open_read(path);
  if (!file) {
    return std::nullopt;
  }
  Bytes data;
  Bytes chunk(64 * 1024);
  for (;;) {
    auto n = file->read(chunk);
    if (!n) {
      return std::nullopt;
    }
    if (*n == 0) {
      return data;
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    if (data.size() > SEED_SIZE_LIMIT) {
      return std::nullopt;
    }
  }
}

// Sorting matters twice: check_sandbox compares with exact lists, and campaign() fills the pool in
// this order, so picks by index do not depend on the order of the directory. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> names_in(const fs::path& folder)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names)
{
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// The outcome with the entry name behind the usual prefixes cut off and
// every number shown as "#", so that outcomes can be counted.
std::string outcome_class(const Status& status)
{
  if (status) {
    return "ok";
  }
  std::string message = status.error().message;
  // Each prefix is searched for in the message as cut so far. "extracting: a/b.txt: bad size"
  // becomes "extracting: *", so mutated names do not each count as a new outcome.
  for (std::string_view prefix :
       { "FAILED for: ", "extracting: ", "filtered file: ", "archive format: " }) {
    const std::size_t at = message.find(prefix);
    if (at != std::string::npos) {
      message = message.substr(0, at + prefix.size()) + "*";
    }
  }
  std::string shown;
  for (const char c : message) {
    // A run of digits becomes a single mark: "got 120 of 7" turns into "got # of #".
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      shown += c;
    } else if (shown.empty() || shown.back() != '#') {
      shown += '#';
    }
  }
  return shown;
}

// Runs inputs and keeps score. replay() and campaign() both hand their inputs to run_one(), which
// runs the chosen targets and calls the check functions; these report through problem(), whose
// count decides the exit code.
class Harness
{
public:
  explicit Harness(Options options)
    : m_options(std::move(options))
  {
  }

  // Runs one input through every target; returns the outcomes, one per
  // target, and records the problems it saw.
  std::vector<std::string> run_one(const Bytes& input, const std::string& label)
  {
    // The name is fixed because check_sandbox expects exactly "input.bin" beside "jail", and
    // problem() takes the current input from there.
    const fs::path input_path = m_options.work / "input.bin";
    if (!platform::write_whole_file(input_path, input)) {
      std::fprintf(stderr, "cannot write %s\n", input_path.c_str());
      std::exit(2);
    }
    std::vector<std::string> outcomes;
    // The targets are a sorted set, so they run as native, open, zip whatever order the command
    // line gave.
    for (const std::string& target : m_options.targets) {
      // Two spare levels lie above the destination: "../x" would land in s1, "../../x" in jail and
      // "../../../x" in the work folder, and check_sandbox lists all three. The destination itself
      // is not created here.
      const fs::path jail = m_options.work / "jail";
      const fs::path inner = jail / "s1";
      const fs::path destination = inner / "out";
      (void)platform::remove_all(jail);
      (void)platform::create_directories(inner);

      const auto start = std::chrono::steady_clock::now();
      Status status;
      if (target == "open") {
        auto opened = format::open_archive(input_path);
        status = opened ? Status{} : Status(std::unexpected(opened.error()));
        if (opened) {
          check_listing(*opened, input_path, label);
        }
      } else if (target == "native") {
        status = extract::extract_native(input_path, destination,
                                         { .show_bar = false, .json_progress = m_json });
      } else {
        status = extract::extract_zip(input_path, destination, m_json);
        check_zip_total(input_path, label);
      }
      // The time includes check_listing and check_zip_total, as both run before the clock is read
      // again.
      const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // With all three targets, native and zip get false for the first input and true for the
      // next, so both progress modes are exercised.
      m_json = !m_json;

      // Has to come before the jail is removed, and while input.bin still holds this input.
      check_sandbox(jail, inner, destination, target, label);
      if (took > m_options.slow_seconds) {
        problem("slow", target, label,
                "took " + std::to_string(took) + " s: " + outcome_class(status));
      }
      (void)platform::remove_all(jail);
      outcomes.push_back(target + ": " + outcome_class(status));
    }
    return outcomes;
  }

  // Returns 0 when no problem was seen, 1 when there was one, and 2 as soon as a file cannot be
  // read, which leaves the files after it unrun.
  int replay()
  {
    for (const fs::path& file : m_options.replay) {
      const std::optional<Bytes> data = read_whole(file);
      if (!data) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
      }
      for (const std::string& outcome : run_one(*data, file.filename().string())) {
        std::fprintf(stderr, "%s\t%s\n", file.c_str(), outcome.c_str());
      }
    }
    return m_problems == 0 ? 0 : 1;
  }

  // Fills the pool from the seeds, then mutates and runs random members until the iteration or
  // time limit. The exit codes are those of replay(), with 2 meaning that no usable seed was
  // found.
  int campaign()
  {
    std::vector<Bytes> pool;
    std::vector<std::string> names = names_in(m_options.seeds);
    // Seeds that only the targets left out would read are left out too.
    const bool wants_native =
      m_options.targets.contains("open") || m_options.targets.contains("native");
    const bool wants_zip = m_options.targets.contains("zip");
    for (const std::string& name : names) {
      if (std::optional<Bytes> data = read_whole(m_options.seeds / name)) {
        // Whatever lacks the native signature is treated as a ZIP seed, even if it is neither.
        if (looks_native(*data) ? wants_native : wants_zip) {
          pool.push_back(std::move(*data));
        }
      }
    }
    // The loop indexes the pool with a random number below its size, which needs at least one
    // element.
    if (pool.empty()) {
      std::fprintf(stderr, "no seeds in %s\n", m_options.seeds.c_str());
      return 2;
    }
    const std::size_t seed_count = pool.size();
    Rng rng(m_options.rng);
    std::map<std::string, std::uint64_t> counts;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t iteration = 0;
    for (; iteration < m_options.iterations; ++iteration) {
      const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= m_options.seconds) {
        break;
      }
      std::string kind;
      // This refers into the pool, and the push_back below may move the elements, so parent must
      // not be used after it.
      const Bytes& parent = pool[rng.below(pool.size())];
      Bytes mutant = mutate(parent, pool, rng, kind);
      m_label = kind + "-r" + std::to_string(m_options.rng) + "-i" + std::to_string(iteration);
      bool novel = false;
      for (const std::string& outcome : run_one(mutant, m_label)) {
        // The post-increment yields 0 at the first sighting of an outcome. The |= does not
        // short-circuit, so the remaining outcomes are still counted once novel is true.
        novel |= counts[outcome]++ == 0;
      }
      // Inputs that end somewhere new join the pool, so that later mutants
      // start from them.
      if (novel && pool.size() < POOL_LIMIT) {
        pool.push_back(std::move(mutant));
      }
    }
    const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Progress lines of the extractors go to standard output; the summary
    // goes with the problems to standard error.
    std::fprintf(
      stderr, "rng %llu: %llu iterations in %.0f s, %zu seeds, pool %zu, %llu problems\n",
      static_cast<unsigned long long>(m_options.rng), static_cast<unsigned long long>(iteration),
      elapsed, seed_count, pool.size(), static_cast<unsigned long long>(m_problems));
    for (const auto& [outcome, count] : counts) {
      std::fprintf(stderr, "%10llu  %s\n", static_cast<unsigned long long>(count), outcome.c_str());
    }
    return m_problems == 0 ? 0 : 1;
  }

private:
  // The progress total of a ZIP, worked out from the central directory, must
  // be what opening every entry gives.
  void check_zip_total(const fs::path& input_path, const std::string& label)
  {
    const Result<std::uint64_t> fast = extract::zip_extraction_total(input_path);
    const Result<std::uint64_t> slow = extract::zip_extraction_total_by_opening(input_path);
    // Two failures count as agreement, whatever their messages. 100 against 100 passes; 100
    // against 90, or against an error, is a problem. The first test also ensures that *slow is
    // read only when both hold a value.
    if (fast.has_value() != slow.has_value() || (fast && *fast != *slow)) {
      problem("total", "zip", label,
              (fast ? std::to_string(*fast) : fast.error().message) + " from the directory, " +
                (slow ? std::to_string(*slow) : slow.error().message) + " by opening");
    }
  }

  // What `list` prints of an archive that opened: the table, and JSON that
  // must parse.
  void check_listing(const format::OpenedArchive& opened,
                     const fs::path& input_path,
                     const std::string& label)
  {
    const std::string table = cli::archive_listing(true, input_path, opened.toc);
    const std::string json = cli::json_listing(opened.toc);
    // accept() returns false for malformed JSON instead of throwing.
    if (table.empty() || !nlohmann::json::accept(json)) {
      problem("listing", "open", label, json.substr(0, 200));
    }
  }

  // The sandbox must hold the destination and nothing else, and nothing
  // below the destination may be a link.
  void check_sandbox(const fs::path& jail,
                     const fs::path& inner,
                     const fs::path& destination,
                     const std::string& target,
                     const std::string& label)
  {
    const std::vector<std::string> work = names_in(m_options.work);
    // The comparison is exact, so a missing input.bin is reported as well as an extra name.
    if (work != std::vector<std::string>{ "input.bin", "jail" }) {
      problem("escape", target, label, "work folder holds: " + joined(work));
    }
    if (names_in(jail) != std::vector<std::string>{ "s1" }) {
      problem("escape", target, label, "jail holds: " + joined(names_in(jail)));
    }
    const std::vector<std::string> in_inner = names_in(inner);
    // Empty is fine: "open" extracts nothing, and an extractor may refuse the input before it
    // creates the destination.
    if (!in_inner.empty() && in_inner != std::vector<std::string>{ "out" }) {
      problem("escape", target, label, "sandbox holds: " + joined(in_inner));
    }
    if (!platform::exists_no_follow(destination)) {
      return;
    }
    // The callback returns success even after reporting a link, so a link does not show up a
    // second time as a failed walk.
    Status walked = platform::walk(destination, platform::FollowRootLink::no,
                                   [&](const platform::WalkEntry& entry) -> Status {
                                     if (entry.is_symlink) {
                                       problem("link", target, label, entry.path.string());
                                     }
                                     return {};
                                   });
    if (!walked) {
      problem("walk", target, label, walked.error().message);
    }
  }

  void problem(const std::string& what,
               const std::string& target,
               const std::string& label,
               const std::string& detail)
  {
    ++m_problems;
    std::fprintf(stderr, "PROBLEM %s [%s] %s: %s\n", what.c_str(), target.c_str(), label.c_str(),
                 detail.c_str());
    if (m_options.findings.empty()) {
      return;
    }
    (void)platform::create_directories(m_options.findings);
    std::error_code ec;
    fs::copy_file(m_options.work / "input.bin",
                  m_options.findings / (what + "-" + target + "-" + label + ".bin"),
                  fs::copy_options::overwrite_existing, ec);
  }

  Options m_options;
  std::string m_label;
  std::uint64_t m_problems = 0;
  bool m_json = false;
};

// Returns nothing for an unknown option, a missing value, an unknown target or missing folders,
// and main then prints the usage. The number options read text that is not a number as 0.
std::optional<Options> parse(int argc, char** argv)
{
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--replay") {
      // Takes all the remaining arguments as files, so other options must stand before --replay.
      for (++i; i < argc; ++i) {
        options.replay.emplace_back(argv[i]);
      }
    } else if (arg == "--seeds" && has_value) {
      options.seeds = argv[++i];
    } else if (arg == "--work" && has_value) {
      options.work = argv[++i];
    } else if (arg == "--findings" && has_value) {
      options.findings = argv[++i];
    } else if (arg == "--rng" && has_value) {
      options.rng = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--iterations" && has_value) {
      options.iterations = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seconds" && has_value) {
      options.seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--slow" && has_value) {
      options.slow_seconds = std::strtod(argv[++i], nullptr);
    } else if (arg == "--targets" && has_value) {
      options.targets.clear();
      std::string list = argv[++i];
      // With "open,zip" the first round takes 0 to 4, the second 5 to 8, then start is 9 and the
      // loop ends. The <= lets a trailing comma yield an empty name, which the check below
      // rejects.
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        end = end == std::string::npos ? list.size() : end;
        options.targets.insert(list.substr(start, end - start));
        start = end + 1;
      }
    } else {
      return std::nullopt;
    }
  }
  // run_one() treats any name other than open and native as zip, so wrong names have to be stopped
  // here.
  for (const std::string& target : options.targets) {
    if (target != "open" && target != "native" && target != "zip") {
      return std::nullopt;
    }
  }
  if (options.work.empty() || (options.replay.empty() && options.seeds.empty())) {
    return std::nullopt;
  }
  return options;
}

} // namespace

int main(int argc, char** argv)
{
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: brv_fuzz --seeds DIR --work DIR [--findings DIR] [--rng N]\n"
                         "                [--iterations N] [--seconds S] [--slow S]\n"
                         "                [--targets open,native,zip]\n"
                         "       brv_fuzz --work DIR [--targets ...] --replay FILE...\n");
    return 2;
  }
  // Only what a previous run left is removed: never the folder itself.
  (void)platform::remove_all(options->work / "jail");
  (void)platform::remove_all(options->work / "input.bin");
  // Use a folder of its own: other names already in it would be reported as escapes by
  // check_sandbox.
  if (!platform::create_directories(options->work)) {
    std::fprintf(stderr, "cannot create %s\n", options->work.c_str());
    return 2;
  }
  Harness harness(*options);
  return options->replay.empty() ? harness.campaign() : harness.replay();
}
