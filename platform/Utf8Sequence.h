// One well-formed UTF-8 sequence: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF. Here, below utils/, because the POSIX code pages read
// names with it too.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The length of the well-formed sequence that starts at `at`, with its code point; 0 when the
// bytes there are no such sequence. `at` must be below the size.
size_t Utf8SequenceAt(std::string_view bytes, size_t at, char32_t &codePoint) noexcept;

}  // namespace platform
