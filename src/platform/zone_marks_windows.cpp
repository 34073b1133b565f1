// Zone.Identifier streams: read from the archive once, written onto each
// extracted file once it is created.
#include <platform/win32.hpp>
#include <platform/zone_marks.hpp>

#include <span>

namespace brv::platform {

namespace {

constexpr std::string_view STREAM = "Zone.Identifier";
// A mark is a few lines of text; a stream larger than this is no mark
// that this program copies.
constexpr std::size_t LARGEST_MARK = 64 * 1024;

// Errors that say a file has no such stream, or that its volume or the
// system keeps no streams at all (FAT volumes take ":" for a bad name).
bool means_no_stream(DWORD code)
{
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

class StreamZoneMarks final : public ZoneMarks
{
public:
  Result<std::optional<std::string>> read(const std::filesystem::path& path) const override
  {
    const std::wstring stream = win32::long_form(path) + L':' + win32::wide(STREAM);
    const win32::Handle handle(::CreateFileW(stream.c_str(), GENERIC_READ, win32::SHARE_ALL,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    if (!handle) {
      const DWORD code = ::GetLastError();
      if (means_no_stream(code)) {
        return std::nullopt;
      }
      return std::unexpected(os_error(static_cast<int>(code)));
    }
    // Only a stream of a file on disk is a mark (not, say, what a device
    // name gives).
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
      return std::nullopt;
    }
    std::string mark;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) {
        return std::unexpected(win32::last_error());
      }
      if (got == 0) {
        break;
      }
      mark.append(buffer, got);
      if (mark.size() > LARGEST_MARK) {
        return fail(ErrorCategory::InvalidData,
                    "The archive's Zone.Identifier stream is larger than 64 KiB");
      }
    }
    if (mark.empty()) {
      return std::nullopt;
    }
    return mark;
  }

  Status write(const Folder& folder, std::string_view name, std::string_view mark) const override
  {
    TRY(folder.write_stream(name, STREAM, std::as_bytes(std::span(mark))));
    return {};
  }
};

} // namespace

const ZoneMarks& system_zone_marks()
{
  static const StreamZoneMarks marks;
  return marks;
}

} // namespace brv::platform
