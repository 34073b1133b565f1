#pragma once

#include <extract/zip_raw_names.hpp>
#include <util/error.hpp>

#include <string>
#include <vector>

namespace brv::extract {

// What becomes of one entry, decided from its name before any is extracted.
struct EntryPlan
{
  enum class Kind
  {
    Skip,
    Folder,
    File,
    // Left out by the entries a command names: not read, and nothing said.
    Unwanted
  };
  Kind kind = Kind::Skip;
  std::string name;     // as decoded, for warnings and progress
  std::string relative; // below the destination, for folders and files
  bool renamed = false; // `relative` holds a name Windows holds instead of the stored one
};

std::vector<EntryPlan> plan_entries(const std::vector<CentralEntry>& entries);

// Makes every entry that `wanted` leaves out Unwanted.
void leave_out(std::vector<EntryPlan>& plans, const std::vector<bool>& wanted);

// A refusal of the file system for the entry of `plan` (a folder or file it
// cannot create, a write that fails), with the entry named after the
// system's text: "<text> while extracting: <name>". The destination's own
// refusal of a path that would escape it is its own message, left as it is.
Error entry_failure(const EntryPlan& plan, Error error);

// Whether the order in which entries reach the file system can change the
// outcome: a path written twice, or a file where another entry needs a
// folder. On Windows, whose file systems ignore case, paths are compared
// after lowercasing.
bool order_matters(const std::vector<EntryPlan>& plans);

} // namespace brv::extract
