// The parts of the error texts that are the same on every system.
#include <platform/os_error.hpp>
#include <platform/path.hpp>

namespace brv::platform {

Error os_error_on(const std::filesystem::path& path, const std::error_code& code)
{
  Error error = os_error(code);
  error.category = ErrorCategory::Other;
  error.message = "IO error for operation on " + path_text(path) + ": " + error.message;
  return error;
}

} // namespace brv::platform
