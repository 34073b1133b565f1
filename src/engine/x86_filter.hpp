#pragma once

#include <cstddef>
#include <span>

namespace brv::engine {

// The E8/E9 call-address transform for x86 code, in place over one whole
// file: after every 0xE8/0xE9 byte at offset i (with at least four bytes
// behind it), the little-endian 32-bit value behind it gets i + 5 added
// (encode) or subtracted (decode), modulo 2^32, and the walk jumps over it.
void x86_filter_encode(std::span<std::byte> buffer);
void x86_filter_decode(std::span<std::byte> buffer);

} // namespace brv::engine
