// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

bool IsValidUtf8(std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at`, with its code point; 0 when the
// bytes there are no such sequence. `at` must be below the size.
size_t Utf8SequenceAt(std::string_view bytes, size_t at, char32_t &codePoint) noexcept;
