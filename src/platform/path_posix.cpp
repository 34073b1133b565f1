// On POSIX a path is a byte string, and the text of a name is those bytes.
#include <platform/path.hpp>

namespace brv::platform {

std::filesystem::path path_from_utf8(std::string_view text)
{
  return std::filesystem::path(std::string(text));
}

std::string utf8_of(const std::filesystem::path& path)
{
  return path.native();
}

} // namespace brv::platform
