// One pass over a stream that only hashes it (the signature check of an open). In the Linux
// build a pass of some megabytes hashes on a second thread while the calling thread reads the
// next chunk into the other half of the caller's buffer, so that reading and hashing
// overlap; the stream and the progress are used on the calling thread only. Shorter passes,
// the Windows build, or a system that cannot start a thread, read and hash in turn in chunks
// of the whole buffer.
#pragma once

#include "interfaces/Host.h"
#include "utils/Progress.h"

// Feeds the next count bytes of source to hasher. Answers S_OK when all were hashed, S_FALSE
// when the source ends first, E_FAIL when it claims more than was asked, or the source's own
// failure. progress, when given, hears of every chunk read; a failing answer stops the pass
// and lands in progressAnswer (S_OK otherwise), the result then being S_OK. The hasher has
// seen only whole chunks, in order, when this returns; nothing else runs on after it.
[[nodiscard]] HRESULT HashStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                                      ISequentialInStream *source, IHasher *hasher, UInt64 count,
                                      HRESULT &progressAnswer);
