/*
 * Names each tool by bare name alone, leaving its place to the program search.
 */
#include <platform/rar_tools.hpp>

namespace brv::platform {

std::vector<RarTool> rar_extract_tools()
{
  return { { "unrar", RarToolTest::Starts }, { "rar", RarToolTest::Starts } };
}

RarTool rar_compress_tool()
{
  return { "rar", RarToolTest::Starts };
}

} // namespace brv::platform
