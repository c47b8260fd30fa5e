// Writing a new PHAR, or an updated copy of the opened one, in one pass over the host's
// output stream.
//
// The manifest comes before the entry data but records each entry's exact size and CRC,
// which new data reveals only once it has been read. So new entry data is staged in a
// temporary stream while the manifest is built in another, and both are copied out behind
// the stub, the data of kept entries straight from the old archive between the new; the
// signature is computed while everything streams to the host, beside the host's writes
// (utils/OverlappedHashOutStream.h).
//
// The plan (PharPlan.h) decides before a byte is written what goes in, in which order, and
// the header's API version, flags and signature type; the writer reads it and keeps what
// writing finds (each new entry's sizes, CRC, compression and staged offset, the header's
// entry count and compression marks) beside it. The entry count is known once the entry
// data is staged, since the host may still withhold a new item's data then. An entry kept
// from the old archive is copied byte for byte, compressed or not.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/UpdateCallback.h"
#include "phar/handler/PharArchive.h"
#include "phar/handler/PharPlan.h"
#include "phar/sign/SigningKey.h"
#include "phar/write/PharEncodeQueue.h"
#include "utils/HashStreams.h"
#include "utils/OverlappedHashOutStream.h"
#include "utils/Progress.h"
#include "utils/TempStream.h"

class TPharWriter {
 public:
  TPharWriter(Tkav7zPharArchive &archive, ISequentialOutStream *out,
              Tkav7zUpdateCallback &callback);
  ~TPharWriter();
  TPharWriter(const TPharWriter &) = delete;
  TPharWriter &operator=(const TPharWriter &) = delete;

  void Write(UInt32 count);

 private:
  void CheckKeyPair() const;
  // The record of plan item `index` as it goes into the manifest, with what writing found.
  Tkav7zPharFile Record(size_t index) const;
  void WriteStub(Tkav7zOverlappedHashOutStream *out);
  void ReleaseQueueBeside();
  std::vector<size_t> DataOrder() const;
  void WriteEntryData(ISequentialOutStream *out);
  void WriteManifest(ISequentialOutStream *out);
  void PadManifest(ISequentialOutStream *out);
  void CopyManifest(Tkav7zOverlappedHashOutStream *out);
  void CopyEntryData(Tkav7zOverlappedHashOutStream *out);
  void WriteTrailer();

  void CopyOldData(const Tkav7zPharFile &item, Tkav7zOverlappedHashOutStream *out);
  void CopyOldRange(UInt64 offset, UInt64 length, Tkav7zOverlappedHashOutStream *out);
  bool KeepForRereading(size_t index, ISequentialInStream *in);
  void CopyReread(const TPharWrittenEntry &entry, IInStream *in,
                  Tkav7zOverlappedHashOutStream *out);
  void MarkCompressionInHeader();
  void CopyStubUpToTerminator(ISequentialInStream *in, UInt64 size, bool oldEntry,
                              Tkav7zOverlappedHashOutStream *out);
  void RememberOldStubTail(const Tkav7zPharFile &stub);
  const TPharPlannedItem *StubSupplier() const;

  Tkav7zPharArchive &Archive;
  ISequentialOutStream *Out;
  Tkav7zUpdateCallback &Callback;
  std::unique_ptr<Tkav7zProgress> Progress;
  Byte *Buffer = nullptr;

  TPharUpdatePlan Plan;
  // What writing found of each plan item's data, by plan index: for kept entries and
  // folders the planned record's own values.
  std::vector<TPharWrittenEntry> Written;
  // The plan's header with the entry count and the compression marks of what was written.
  TPharManifestHeader Header;

  TkavRef<Tkav7zTempStream> ManifestTemp;
  TkavRef<Tkav7zTempStream> DataTemp;
  UInt64 StagedEnd = 0;  // bytes written to DataTemp
  TkavRef<IHasher> SignatureHasher;
  TPharSigningKey SigningKey;
  TkavRef<Tkav7zOverlappedHashOutStream> ArchiveOut;
  TkavRef<IHasher> CrcHasher;
  TkavRef<Tkav7zHashSequentialInStream> CrcInStream;
  // New entries to be compressed, made at the first of them.
  std::unique_ptr<TPharEncodeQueue> EncodeQueue;
  // Ends the queue once every entry is written, beside the final pass.
  std::thread QueueRelease;
  // Large new entries whose host stream can seek are read twice instead of staged: once for
  // their CRC and size, and again, checked against both, in the final pass. By plan index;
  // none for staged entries.
  std::vector<TkavRef<IInStream>> Reread;
  UInt32 RereadCount = 0;

  // The stub's last bytes as written, from which it is known whether a reader would take
  // bytes of the manifest length for the rest of the stub's " ?>" and line end.
  std::string StubTail;
};

// Whether a reader that searches the stub's end would run on into the manifest length L
// written right behind a stub that ends in `stubTail`: ours extends the stub by any part
// of " ?>" and a line end it finds there, PHP takes a CR or LF as the stub's line end.
bool ManifestLengthNeedsPadding(const std::string &stubTail, UInt32 length);
