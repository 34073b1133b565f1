#pragma once

#include <platform/folder.hpp>
#include <util/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brv::platform {

// Windows keeps where a downloaded file came from (its zone: the internet,
// a trusted site, ...) in the file's Zone.Identifier stream, the "Mark of
// the Web" that SmartScreen and the protected views of programs look at.
// Files taken out of a marked archive are given the archive's mark, as the
// Windows shell's own extraction does, so that they are not trusted more
// than the archive was. Other systems keep no such mark.
class ZoneMarks
{
public:
  virtual ~ZoneMarks() = default;

  // The mark of the file at `path`: nothing when it has none, or when its
  // volume or the system keeps no such streams.
  virtual Result<std::optional<std::string>> read(const std::filesystem::path& path) const = 0;

  // Gives the existing file `name` of `folder` the mark `mark`, replacing
  // the one it had. On a volume that keeps no streams the file stays
  // unmarked, which is no failure.
  virtual Status write(const Folder& folder,
                       std::string_view name,
                       std::string_view mark) const = 0;
};

// The system's marks: Zone.Identifier streams on Windows; on POSIX no file
// has one, and none is ever written.
const ZoneMarks& system_zone_marks();

} // namespace brv::platform
