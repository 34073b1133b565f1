#include <cli/run.hpp>

#include <console/style.hpp>

namespace brv::cli {

int run(int, char**)
{
  console::print_error_line("brivvane: the command line front end is not built yet");
  return 1;
}

} // namespace brv::cli
