// PHP's phar reads an archive in one of four other containers besides its own stub and
// manifest: a zip, a tar, or a whole archive compressed with gzip or bzip2. It decides by
// the first bytes of the file before it searches for the stub's terminator, so a zip- or
// tar-based "app.phar" that holds a stored PHAR is PHP's zip or tar and never that inner
// archive. Such a file is declined, and the host's own zip, tar, gzip or bzip2 handler
// takes it.
#pragma once

#include <cstddef>
#include <string>

#include "interfaces/Host.h"

// Whether PHP reads the file whose first `held` bytes are `head` (all of them, or at least
// the first 512) as a zip, tar, gzip or bzip2 archive. `fileName` is the file's name
// without its folder, lowercased, or empty when the host names none.
bool PhpReadsAsOtherContainer(const Byte *head, size_t held, const std::wstring &fileName);
