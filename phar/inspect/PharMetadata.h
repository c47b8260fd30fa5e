// What the host shows of a PHAR's metadata (PhpSerialized.h): the tree in the comment, the
// classes of the serialized objects it holds, and the archive's warning about them. PHP
// before 8.0 unserializes an archive's and its entries' metadata whenever the archive is
// opened through phar://, which creates those objects and runs their code: the known attacks
// on PHAR files go through them.
#pragma once

#include <string>
#include <vector>

#include "phar/format/PharFile.h"

// The tree, or the bytes escaped as PrintableText shows them when they do not read as
// serialize() text within its bounds. Empty for no metadata.
std::wstring MetadataCommentText(const std::string &metadata);

// The classes of the objects it holds ("Foo, App\Bar"), with a word on those it may hold
// beyond what could be read; empty when it holds none.
std::wstring MetadataObjectsText(const std::string &metadata);

// The archive's warning when its metadata or an entry's (items as the handler keeps them,
// the stub first) holds objects or may hold some; empty when none does.
std::wstring MetadataObjectsWarning(const std::string &archiveMetadata,
                                    const std::vector<Tkav7zPharFile> &items);
