#pragma once

#include <extract/containment.hpp>
#include <platform/file.hpp>
#include <platform/folder.hpp>
#include <platform/zone_marks.hpp>
#include <util/error.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brv::extract {

// The mark of where an archive came from (platform::ZoneMarks), read once
// when its extraction starts and given to every file extracted from it as
// soon as the file is created, so that no extracted file is trusted more
// than the archive was. Folders get none, as with the Windows shell.
class FileMark
{
public:
  // No mark: files stay as they are created.
  FileMark() = default;

  // The mark of `archive` in `marks`, if it has one.
  static Result<FileMark> of_archive(const platform::ZoneMarks& marks,
                                     const std::filesystem::path& archive);

  // Gives the file `name` of `folder`, just created, the mark.
  Status apply(const platform::Folder& folder, std::string_view name) const;

  // Creates (or truncates) the file of `target` and gives it the mark.
  Result<platform::File> create(const FileTarget& target) const;

private:
  const platform::ZoneMarks* m_marks = nullptr;
  std::optional<std::string> m_mark;
};

} // namespace brv::extract
