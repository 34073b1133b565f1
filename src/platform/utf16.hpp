#pragma once

#include <string>
#include <string_view>

namespace brv::platform {

// UTF-8 and UTF-16 in both directions, for the system interfaces that take
// UTF-16. Names there are sequences of 16-bit units that need not be valid
// UTF-16, so an unpaired surrogate is carried through UTF-8 in its own
// three-byte form (ED A0 80 to ED BF BF) and back; every other invalid UTF-8
// sequence becomes U+FFFD. UTF-16 to UTF-8 to UTF-16 is therefore lossless.
std::u16string utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::u16string_view text);

} // namespace brv::platform
