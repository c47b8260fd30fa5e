// Bytes that are meant as text but may hold anything (PHP's serialize() output keeps a
// string's bytes as they are, NULs and all), shown so that nothing unprintable reaches the
// console: well-formed UTF-8 of printable characters as it is, a backslash doubled, and
// every other byte as \xHH, so that the bytes can be read off the text exactly. At most
// `maxBytes` bytes are shown, cut between characters, with a mark that says how many.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::wstring PrintableText(std::string_view bytes, size_t maxBytes);
