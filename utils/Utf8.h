// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Utf8Sequence.h"

bool IsValidUtf8(std::string_view bytes) noexcept;

using platform::Utf8SequenceAt;
