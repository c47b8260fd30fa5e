// The names PHP's Phar class writes and reads back the same way, and the name under which the
// stub is listed.
//
// PHP's writer takes a leading "/" off a name and its buildFromDirectory gives no name a
// leading "./"; everything else its path check refuses, or it stores and then cannot reach:
// an empty name or segment, "." and ".." segments (and a segment of dots alone inside a
// path, which breaks the iteration of the whole archive), a "\", a "*", a control character,
// bytes that are not well-formed UTF-8, and names in its magic ".phar" directory, which PHP
// refuses to create or hides (every name whose first segment begins with ".phar").
#pragma once

#include <string>

#include "phar/format/PharFile.h"

enum class TPharNameCheck { kAccepted, kInvalid, kNotUtf8 };

// Takes a new or renamed entry's name as PHP stores it (a leading "/" and "./" dropped) and
// says whether PHP reads it back; a directory's name keeps its one trailing "/".
TPharNameCheck NormalizePharName(std::string &name, bool isDirectory);

// PHP's name of the stub in its tar- and zip-based archives, which the stub takes in the
// listing when an entry or folder holds "_STUB_".
constexpr std::string_view kPharStubAlternativeName = ".phar/stub.php";

// The name the stub is listed under beside these entries: "_STUB_", unless an entry of that
// name (in any letter case) or below it would clash with it on disk.
std::string StubItemName(const Tkav7zPharFile *items, size_t count);
