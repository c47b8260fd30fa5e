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
// The plan (PharPlan.cpp) decides before a byte is written what goes in, in which order, and
// the header's API version, flags and signature type: old entries the host keeps come first
// in their old order, then the new ones in the host's order. The header's entry count is set
// once the entry data is staged, since the host may still withhold a new item's data then.
// An entry kept from the old archive is copied byte for byte, compressed or not.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/UpdateCallback.h"
#include "phar/handler/PharArchive.h"
#include "phar/sign/SigningKey.h"
#include "phar/write/PharEncodeQueue.h"
#include "utils/HashStreams.h"
#include "utils/OverlappedHashOutStream.h"
#include "utils/Progress.h"
#include "utils/TempStream.h"

// The refusals of the writer, each printed by the host in words that say what happened.
// An archive that must not be updated (damaged, or signed in a way the writer cannot sign):
extern const HRESULT kReadOnlyArchiveRefusal;
// A symbolic link handed over as an item whose data is the link's text:
extern const HRESULT kSymbolicLinkRefusal;
// A name PHP refuses or cannot reach (PharNames.h), the stub renamed, or an entry renamed to
// the stub's name:
extern const HRESULT kInvalidNameRefusal;
// A new or renamed name that is not well-formed UTF-8 once in the names' code page:
extern const HRESULT kNotUtf8NameRefusal;
// A new or renamed name that another entry of the archive has, or that would make a file of
// a folder the archive has (or a folder of a file), as PHP's copy() refuses it:
extern const HRESULT kNameExistsRefusal;
// A stub file without the "__HALT_COMPILER();" that ends a PHAR's stub:
extern const HRESULT kStubWithoutTerminatorRefusal;
// An update that would leave the archive without entries, which PHP does not open:
extern const HRESULT kNoEntriesRefusal;

class TPharWriter {
 public:
  TPharWriter(Tkav7zPharArchive &archive, ISequentialOutStream *out,
              Tkav7zUpdateCallback &callback);
  ~TPharWriter();
  TPharWriter(const TPharWriter &) = delete;
  TPharWriter &operator=(const TPharWriter &) = delete;

  void Write(UInt32 count);

  // Plan steps, in the order Write runs them.
  void PlanItems(UInt32 count);
  void SortPlan();
  void MarkStub();
  void PrepareHeader();
  UInt32 KeySignatureType() const;
  void CheckManifestSize() const;
  void CheckSomeEntryLeft() const;
  void CheckKeyPair() const;

  // The plan, for the steps that write it.
  std::vector<Tkav7zPharFile> NewItems;
  Int32 NewItemCount = 0;
  TPharManifestHeader NewHeader;
  UInt32 SignatureType = 0;
  UInt32 SignatureMagic = 0;
  // The OpenSSL type signed with the "k" option's key; 0 for a digest.
  UInt32 KeyType = 0;

 private:
  void WriteStub(Tkav7zOverlappedHashOutStream *out);
  void ReleaseQueueBeside();
  std::vector<Int32> DataOrder() const;
  void WriteEntryData(ISequentialOutStream *out);
  void WriteManifest(ISequentialOutStream *out);
  void PadManifest(ISequentialOutStream *out);
  void CopyManifest(Tkav7zOverlappedHashOutStream *out);
  void CopyEntryData(Tkav7zOverlappedHashOutStream *out);
  void WriteTrailer();

  void CopyOldData(const Tkav7zPharFile &item, Tkav7zOverlappedHashOutStream *out);
  void CopyOldRange(UInt64 offset, UInt64 length, Tkav7zOverlappedHashOutStream *out);
  bool KeepForRereading(size_t index, ISequentialInStream *in);
  void CopyReread(const Tkav7zPharFile &item, IInStream *in, Tkav7zOverlappedHashOutStream *out);
  void MarkCompressionInHeader();
  void CopyStubUpToTerminator(ISequentialInStream *in, UInt64 size, bool oldEntry,
                              Tkav7zOverlappedHashOutStream *out);
  void RememberOldStubTail(const Tkav7zPharFile &stub);
  const Tkav7zPharFile *StubSupplier() const;
  Tkav7zPharFile &AppendPlanned();
  void PlanHostProperties(Tkav7zPharFile &item, UInt32 index, const Tkav7zPharFile *old,
                          bool amended);
  void PlanName(Tkav7zPharFile &item, const Tkav7zPharFile *old, bool amended) const;
  void CheckRenamedStub(const Tkav7zPharFile &old, const Tkav7zPharFile &item) const;
  void DropFilledFolders();
  void FixTimes();
  void CheckNameClashes() const;
  std::string StubName() const;

  Tkav7zPharArchive &Archive;
  ISequentialOutStream *Out;
  Tkav7zUpdateCallback &Callback;
  std::unique_ptr<Tkav7zProgress> Progress;
  Byte *Buffer = nullptr;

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
