#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation::detail {

// Standard alphabet, with '=' padding.
void appendBase64(std::string& output, const std::uint8_t* bytes, std::size_t size);

// Absent unless the text is padded standard Base64 (length a multiple of
// four, no whitespace), which is what the platform's decoder accepts by
// default.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

} // namespace platform::foundation::detail
