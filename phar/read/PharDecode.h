// Compressed entries. PHP compresses an entry as a whole: flag 0x1000 is a raw Deflate stream
// (no zlib or gzip wrapper), 0x2000 a BZip2 stream; PackSize counts the compressed bytes and
// Size the bytes they decode to. Decoding goes through the host's own decoders, so the
// plug-in carries no compression library.
#pragma once

#include "hashing/CodecsInfo.h"
#include "interfaces/Host.h"
#include "phar/format/CompressionKind.h"
#include "phar/format/Layout.h"
#include "utils/InterfacedObject.h"
#include "utils/Progress.h"

// The host's method for an entry's flags, from its compression class (Layout.h); 0 for a
// stored entry and for a compression the format does not know.
UInt64 PharDecoderMethod(UInt32 flags) noexcept;

// Where a cache of decoders keeps the decoder of an entry's flags: one slot per compression
// class, so that no two methods share one.
constexpr int kPharDecoderSlots = kPharCompressionClassCount;
inline int PharDecoderSlot(UInt32 flags) noexcept { return CompressionClassOf(flags); }

// What one decoder run did, seen from our side of the decoder.
struct TPharDecodeRun {
  HRESULT Code = kS_OK;      // the decoder's answer
  bool Overflowed = false;   // it produced more than `size` bytes
  UInt64 Written = 0;        // bytes passed on, never more than `size`
  UInt64 Delivered = 0;      // compressed bytes read
  bool SourceEnded = false;  // the compressed bytes ended before packSize
  UInt64 Consumed = 0;       // compressed bytes the decoder says it used (else Delivered)
};

// Runs `decoder` over at most packSize bytes from `packed` (each reported to `progress` when
// given) into `out`, which receives no more than `size` bytes. A failure of either stream or
// of the progress raises; the decoder's own answer is in the run.
TPharDecodeRun RunPharDecoder(ICompressCoder *decoder, ISequentialInStream *packed,
                              UInt64 packSize, ISequentialOutStream *out, UInt64 size,
                              Tkav7zProgress *progress);

// The host's operation result of a run: kOK when exactly `size` bytes came out (the caller
// checks the CRC), kDataError for damaged data or data that decodes past `size`,
// kUnexpectedEnd when the data ends first, kUnsupportedMethod when the decoder refuses with
// E_NOTIMPL. Any other failure of the decoder raises.
Int32 PharDecodeResult(const TPharDecodeRun &run, UInt64 packSize, UInt64 size);

// Both in one, for a decode on the calling thread.
Int32 DecodePharEntry(ICompressCoder *decoder, ISequentialInStream *packed, UInt64 packSize,
                      ISequentialOutStream *out, UInt64 size, Tkav7zProgress *progress);
