/*
 * Checks json_string's quoted output against exact literals, byte for byte.
 */
#include <util/json.hpp>

#include <gtest/gtest.h>

namespace brv::util {

TEST(JsonString, EscapesExactlyTheControls)
{
  EXPECT_EQ(json_string("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(json_string("\b\t\n\f\r"), R"("\b\t\n\f\r")");
  EXPECT_EQ(json_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(json_string("\xC3\xA4\xE5\x90\x8D"), "\"\xC3\xA4\xE5\x90\x8D\"");
}

} // namespace brv::util
