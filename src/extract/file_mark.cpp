/*
 * Carries an archive's mark of origin to its extracted files, each marked right after it is
 * created.
 */
#include <extract/file_mark.hpp>

namespace brv::extract {

Result<FileMark> FileMark::of_archive(const platform::ZoneMarks& marks,
                                      const std::filesystem::path& archive)
{
  FileMark mark;
  TRY_ASSIGN(mark.m_mark, marks.read(archive));
  // m_marks is set only together with m_mark, so apply may dereference it; the ZoneMarks must
  // outlive this object.
  if (mark.m_mark) {
    mark.m_marks = &marks;
  }
  return mark;
}

Status FileMark::apply(const platform::Folder& folder, std::string_view name) const
{
  if (!m_mark) {
    return {};
  }
  return m_marks->write(folder, name, *m_mark);
}

Result<platform::File> FileMark::create(const FileTarget& target) const
{
  TRY_ASSIGN(platform::File file, target.create());
  if (target.discards()) {
    return file;
  }
  TRY(apply(*target.folder, target.name));
  return file;
}

} // namespace brv::extract
