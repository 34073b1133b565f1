// On Windows a path is UTF-16; its text is the UTF-8 form of those units.
#include <platform/path.hpp>
#include <platform/utf16.hpp>

namespace brv::platform {

std::filesystem::path path_from_utf8(std::string_view text)
{
  const std::u16string units = utf16_from_utf8(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

std::string utf8_of(const std::filesystem::path& path)
{
  const std::wstring& native = path.native();
  return utf8_from_utf16(std::u16string(native.begin(), native.end()));
}

} // namespace brv::platform
