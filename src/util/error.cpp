#include <util/error.hpp>

#include <cstdio>
#include <cstdlib>

namespace brv {

void internal_error(std::string_view what)
{
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

} // namespace brv
