// Compressing one new entry with the host's encoder. The entry's bytes come staged in a
// temporary stream, so that an entry that compression would make larger can be stored
// instead from the same bytes; the CRC-32 is taken over them while the encoder reads.
#pragma once

#include "hashing/CodecsInfo.h"
#include "phar/write/PharCompression.h"
#include "utils/HashStreams.h"
#include "utils/ProgressStreams.h"
#include "utils/TempStream.h"

struct TPharEncoded {
  UInt32 CRC = 0;
  UInt64 PackSize = 0;
};

class TPharEntryEncoder {
 public:
  // Raises E_NOTIMPL when neither of the host's catalogues has an encoder of the method.
  TPharEntryEncoder(const Tkav7zCompressCodecsInfo &codecs, const TPharCompression &options);

  // Compresses all of `in` (read from its start) into `out`. A coder that runs threads of its
  // own takes `threads` at its first entry and keeps that count: the host's BZip2 encoder
  // cannot be given another once it has coded (it frees its old threads by the new count,
  // and hangs or crashes). Any thread may run it, one at a time per encoder.
  TPharEncoded Encode(Tkav7zTempStream *in, ISequentialOutStream *out, UInt32 threads = 1);

 private:
  TkavRef<ICompressCoder> Coder;
  TkavRef<ICompressSetCoderMt> CoderThreads;  // none when the coder runs on the caller's alone
  bool ThreadsChosen = false;
  TkavRef<IHasher> CrcHasher;
  TkavRef<Tkav7zHashSequentialInStream> CrcIn;
  TkavRef<Tkav7zSizeSequentialOutStream> SizeOut;
};
