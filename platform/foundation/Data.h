#pragma once

// Data: a byte string, the counterpart of the platform's data value.
//
// Plain bytes with value semantics. It travels in JSON as Base64 text and
// inside error user info as bytes.

#include <cstdint>
#include <vector>

namespace platform::foundation {

using Data = std::vector<std::uint8_t>;

} // namespace platform::foundation
