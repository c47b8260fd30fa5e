// Stream routines over any sequential stream, the host's own included. None raises: each
// returns the first result other than S_OK as it came and moves nothing more after it; what
// was already moved stays moved.
#pragma once

#include "interfaces/Host.h"
#include "utils/Progress.h"

// Reads exactly size bytes; S_FALSE when the stream ends first (processed tells how many
// came), E_FAIL when the stream claims more than was asked.
[[nodiscard]] HRESULT ReadFull(ISequentialInStream *stream, void *data, UInt32 size,
                               UInt32 *processed);
// Writes exactly size bytes; S_FALSE when the stream accepts nothing, E_FAIL when it claims
// more than it was offered.
[[nodiscard]] HRESULT WriteFull(ISequentialOutStream *stream, const void *data, UInt32 size,
                                UInt32 *processed);

// Copies through the caller's buffer until the source ends. copied counts the bytes read and
// grows before each chunk is written, so after a failed write it includes that chunk.
// progress, when given, hears of every chunk written, and its answer can stop the copy.
[[nodiscard]] HRESULT CopyStreamToEnd(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                                      ISequentialInStream *source,
                                      ISequentialOutStream *destination, UInt64 *copied);
// As CopyStreamToEnd, but at most count bytes; a source that runs dry first also ends with
// S_OK, and the caller compares copied with count.
[[nodiscard]] HRESULT CopyStreamCount(void *buffer, UInt32 bufferSize, Tkav7zProgress *progress,
                                      ISequentialInStream *source,
                                      ISequentialOutStream *destination, UInt64 count,
                                      UInt64 *copied);
