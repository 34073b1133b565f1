#pragma once

#include <string>
#include <vector>

namespace brv::platform {

// The command-line programs of an installed RAR product, as this system
// finds them. A tool is taken when its test passes: something exists at a
// fixed installation path, or a bare name can be started through the
// program search (run_process).
enum class RarToolTest
{
  Exists,
  Starts
};

struct RarTool
{
  std::string program; // an absolute path, or a bare name
  RarToolTest test = RarToolTest::Starts;
};

// The extraction tools in the order they are tried: on Windows the three
// fixed WinRAR paths, then "unrar" and "rar" by name; elsewhere, where the
// product has no fixed folder, only the two names.
std::vector<RarTool> rar_extract_tools();

// The program the benchmark compresses with: on Windows the fixed path of
// Rar.exe; elsewhere "rar" by name.
RarTool rar_compress_tool();

} // namespace brv::platform
