/*
 * Puts fixed installation paths ahead of bare names, so that an installed copy wins when the list
 * is tried in order; the compressor has only its fixed path.
 */
#include <platform/rar_tools.hpp>

namespace brv::platform {

std::vector<RarTool> rar_extract_tools()
{
  return { { "C:\\Program Files\\WinRAR\\UnRAR.exe", RarToolTest::Exists },
           { "C:\\Program Files\\WinRAR\\Rar.exe", RarToolTest::Exists },
           { "C:\\Program Files (x86)\\WinRAR\\UnRAR.exe", RarToolTest::Exists },
           { "unrar", RarToolTest::Starts },
           { "rar", RarToolTest::Starts } };
}

RarTool rar_compress_tool()
{
  return { "C:\\Program Files\\WinRAR\\Rar.exe", RarToolTest::Exists };
}

} // namespace brv::platform
