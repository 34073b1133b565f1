// What becomes of each ZIP entry, decided from the names alone.
#include <extract/enclosed_name.hpp>
#include <extract/windows_names.hpp>
#include <extract/zip_plan.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace brv::extract {

namespace {

bool is_separator(char c)
{
  return c == '/' || c == '\\';
}

bool names_folder(std::string_view name)
{
  return !name.empty() && is_separator(name.back());
}

// Whether the last component of `name` is "." or "..": such a name ends at
// a folder ("a/." is "a", "a/b/.." is "a"), never at a file.
bool ends_in_dots(std::string_view name)
{
  std::size_t start = name.size();
  while (start > 0 && !is_separator(name[start - 1])) {
    --start;
  }
  const std::string_view last = name.substr(start);
  return last == "." || last == "..";
}

} // namespace

std::vector<EntryPlan> plan_entries(const std::vector<CentralEntry>& entries)
{
  std::vector<EntryPlan> plans(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryPlan& plan = plans[i];
    plan.name = decode_entry_name(entries[i]);
    const std::optional<std::filesystem::path> enclosed = enclosed_name(plan.name);
    const bool folder = names_folder(plan.name);
    // An entry without a final separator that names the destination itself
    // ("", ".", "a/..") has nowhere to go.
    if (!enclosed || (enclosed->empty() && !folder)) {
      continue;
    }
    plan.kind = folder || ends_in_dots(plan.name) ? EntryPlan::Kind::Folder : EntryPlan::Kind::File;
    plan.relative = platform::utf8_of(*enclosed);
    if (platform::WINDOWS_FILE_NAMES) {
      if (std::optional<std::string> renamed = windows_name(plan.relative)) {
        plan.relative = std::move(*renamed);
        plan.renamed = true;
      }
    }
  }
  return plans;
}

void leave_out(std::vector<EntryPlan>& plans, const std::vector<bool>& wanted)
{
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!wanted[i]) {
      plans[i].kind = EntryPlan::Kind::Unwanted;
    }
  }
}

Error entry_failure(const EntryPlan& plan, Error error)
{
  if (error.category != ErrorCategory::InvalidData) {
    error.message += " while extracting: " + plan.name;
  }
  return error;
}

bool order_matters(const std::vector<EntryPlan>& plans)
{
  constexpr bool fold_case = std::filesystem::path::preferred_separator == '\\';
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (const EntryPlan& plan : plans) {
    if (plan.kind == EntryPlan::Kind::Skip || plan.kind == EntryPlan::Kind::Unwanted) {
      continue;
    }
    const std::string key = fold_case ? util::to_lower(plan.relative) : plan.relative;
    if (plan.kind == EntryPlan::Kind::File) {
      if (!files.insert(key).second || folders.contains(key)) {
        return true;
      }
    } else {
      if (files.contains(key)) {
        return true;
      }
      folders.insert(key);
    }
    // Windows paths hold backslashes, as enclosed_name joins them.
    for (std::size_t at = key.find_first_of(platform::PATH_SEPARATORS); at != std::string::npos;
         at = key.find_first_of(platform::PATH_SEPARATORS, at + 1)) {
      std::string parent = key.substr(0, at);
      if (files.contains(parent)) {
        return true;
      }
      folders.insert(std::move(parent));
    }
  }
  return false;
}

} // namespace brv::extract
