// ZIP extraction through libzip. Entries go below the destination in
// central-directory order; names that could lead outside it are skipped with
// a warning, and libzip's CRC-32 check stands for a checksum of our own.
// Names, data offsets and the sizes behind the progress total come from our
// own reading of the central directory, which libzip's must match.
#include <console/progress_sink.hpp>
#include <extract/containment.hpp>
#include <extract/entry_selection.hpp>
#include <extract/file_mark.hpp>
#include <extract/zip.hpp>
#include <extract/zip_open.hpp>
#include <extract/zip_parallel.hpp>
#include <extract/zip_plan.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/system.hpp>

#include <zip.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brv::extract {

Result<std::uint64_t> zip_extraction_total(const std::filesystem::path& archive_path)
{
  platform::pin_local_time_zone();
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(const OpenedZip zip, open_zip(source));
  return directory_total(zip, source);
}

Result<std::uint64_t> zip_extraction_total_by_opening(const std::filesystem::path& archive_path)
{
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(const OpenedZip zip, open_zip(source));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    if (open_entry(zip.archive.get(), i, source)) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.archive.get(), i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
        total += st.size;
      }
    }
  }
  return total;
}

namespace {

// Extracts the wanted entries of `archive_path` below `destination`, or
// decodes and checks them without writing anything when there is none (a
// test).
Status run_zip(const std::filesystem::path& archive_path,
               const std::optional<std::filesystem::path>& destination,
               bool json_progress,
               const platform::ZoneMarks& marks,
               std::span<const std::string> names)
{
  // Every libzip handle converts the time of every entry as it opens.
  platform::pin_local_time_zone();
  TRY_ASSIGN(platform::File file, platform::File::open_read(archive_path));
  TRY_ASSIGN(const std::uint64_t file_size, file.size());
  ZipFileSource source(file, file_size);
  TRY_ASSIGN(OpenedZip zip, open_zip(source));
  zip_t* archive = zip.archive.get();

  std::vector<EntryPlan> plans = plan_entries(zip.entries);
  std::vector<std::string_view> paths;
  paths.reserve(plans.size());
  for (const EntryPlan& plan : plans) {
    paths.push_back(plan.name);
  }
  TRY_ASSIGN(const std::vector<bool> wanted, select_entries(names, paths, NameMatch::Exact));
  leave_out(plans, wanted);

  FileMark mark;
  Destination place = Destination::discarding();
  if (destination) {
    TRY_ASSIGN(mark, FileMark::of_archive(marks, archive_path));
    TRY(platform::create_directories(*destination));
    // Of two entries that land on one file, the later one's stays, as for
    // any duplicate name.
    TRY_ASSIGN(place, Destination::open(*destination, SameFile::LaterWins));
  }

  const std::uint64_t total = directory_total(zip, source, &wanted);

  const std::size_t workers = order_matters(plans) ? 1 : worker_count(plans.size());
  console::ProgressSink progress(destination ? console::ProgressAction::Extract
                                             : console::ProgressAction::Test,
                                 total, nullptr, json_progress);
  TRY(extract_entries(file, file_size, archive, source, plans, zip.entries, place, progress, mark,
                      workers));
  progress.finished();
  return {};
}

} // namespace

Status extract_zip(const std::filesystem::path& archive_path,
                   const std::filesystem::path& destination,
                   bool json_progress,
                   const platform::ZoneMarks& marks,
                   std::span<const std::string> names)
{
  return run_zip(archive_path, destination, json_progress, marks, names);
}

Status test_zip(const std::filesystem::path& archive_path,
                bool json_progress,
                std::span<const std::string> names)
{
  return run_zip(archive_path, std::nullopt, json_progress, platform::system_zone_marks(), names);
}

} // namespace brv::extract
