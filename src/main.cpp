/*
 * Passes the command line to brv::cli::run, whose result becomes the exit status.
 */
#include <cli/run.hpp>

int main(int argc, char** argv)
{
  return brv::cli::run(argc, argv);
}
