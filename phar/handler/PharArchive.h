// The PHAR handler. A PHAR has no leading signature: it is recognised by the
// "__HALT_COMPILER();" that ends its stub, searched to the end of a file whose name holds
// ".phar" and in the first MiB of any other, and a manifest whose entry data fits the file
// in front of the signature. A file that PHP reads as a zip, tar, gzip or bzip2 archive is
// not one (OtherContainers.h). The stub is listed as item 0.
//
// The format's facts are in phar/format/ (the layout and its constants in Layout.h, integer
// fields in Bytes.h, the manifest in PharManifest.h, the kind tables in SignatureKind.h and
// CompressionKind.h, directory entries, mode bits and the names PHP reads back); the open's
// reader and the decoders in phar/read/, the key checks and signing in phar/sign/, what the
// listing shows of the metadata and what a PHP needs in phar/inspect/, the encoders of new
// entries in phar/write/. This folder holds the handler's own parts: opening in
// PharOpen.cpp, properties in PharProperties.cpp, extraction and item streams in
// PharExtract.cpp, options in PharOptions.cpp, and an update, planned in PharPlan.cpp and
// written in PharWriter.cpp. Every read of the archive goes through Source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "phar/format/Layout.h"
#include "phar/format/PharFile.h"
#include "phar/format/PharManifest.h"
#include "phar/handler/PharOpened.h"
#include "phar/handler/PharOptions.h"
#include "phar/read/PharStreamDigests.h"
#include "utils/AlignedBytes.h"
#include "utils/ArchiveSource.h"

constexpr UInt32 kPharBufferSize = 0x100000;

class Tkav7zPharArchive : public Tkav7zArchive {
 public:
  Tkav7zPharArchive();
  ~Tkav7zPharArchive() override;

  static const Tkav7zArchiveClass &ClassInfo();

  void ResetOptions() override;
  // withKey: the update signs with a private key, so an OpenSSL-signed archive may change,
  // also when the open could not check its signature for want of a public key.
  bool IsReadOnly(bool withKey = false) const;

  // Opened state, read by properties, extraction and the writer.
  const TPharOpenedArchive &OpenedArchive() const noexcept { return Opened; }
  UInt32 EntryCount() const noexcept { return Opened.Header.EntryCount(); }
  UInt32 GlobalFlags() const noexcept { return Opened.Header.GlobalFlags(); }
  const TPharManifestHeader &ManifestHeader() const noexcept { return Opened.Header; }
  UInt32 SignatureType() const noexcept { return Opened.SigType; }
  const std::vector<Tkav7zPharFile> &GetItems() const noexcept { return Items; }
  Int32 GetItemCount() const noexcept { return ItemCount; }
  // The open archive's stream, through which every read of it goes; none before the open.
  const TArchiveSourceRef &GetSource() const noexcept { return Source; }
  // The options as the host set them (PharOptions.cpp).
  const TPharOptions &Options() const noexcept { return OptionValues; }
  // The 1 MiB work buffer, allocated on first use and kept until destruction, lent to the
  // open, extraction and the writer in turn.
  Byte *WorkBuffer();
  // Read from a stream that only goes forward (OpenSeq).
  bool Sequential() const noexcept { return Source && Source->IsForward(); }
  // The end of such an archive, checked once its entries have passed (PharOpen.cpp): the
  // error flags of what it found there. Once only: SequentialEnded says whether it ran.
  UInt16 FinishSequential();
  bool SequentialEnded() const noexcept { return SequentialFinished; }

 protected:
  UInt32 SuppliedOperations() const override {
    return kSuppliesOpenSeq | kSuppliesGetStream | kSuppliesWriteArchive;
  }

  void DoOpenSeq() override;
  void DoOpen(const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *callback) override;
  void DoClose() override;
  void DoGetNumberOfItems(UInt32 *count) override;
  void DoGetStream(UInt32 index, ISequentialInStream **stream) override;
  void DoExtract(const UInt32 *indices, UInt32 count, bool testMode,
                 IArchiveExtractCallback *callback) override;

  void DoGetNumberOfArchiveProperties(UInt32 *count) override;
  void DoGetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type) override;
  void DoGetArchiveProperty(PROPID id, PROPVARIANT *value) override;
  void DoGetNumberOfProperties(UInt32 *count) override;
  void DoGetPropertyInfo(UInt32 index, BSTR *name, PROPID *id, VARTYPE *type) override;
  void DoGetProperty(UInt32 index, PROPID id, PROPVARIANT *value) override;

  void RegisterOptionNames() override;
  void DoSetProperties(const wchar_t *const *names, const PROPVARIANT *values,
                       UInt32 count) override;
  void SetOption(const std::wstring &name, const PROPVARIANT &value) override;
  void WriteArchive(ISequentialOutStream *out, UInt32 count,
                    Tkav7zUpdateCallback &callback) override;
  void DoGetFileTimeType(UInt32 *type) override;

 private:
  void GetDecodedStream(const Tkav7zPharFile &item, ISequentialInStream **stream);
  // The warning about serialized objects in the metadata, once the open has filled the
  // records.
  void WarnOfMetadataObjects();
  void TakeOpened(TPharOpenResult &&found);
  // The FILETIME the host gets for an entry's time (PharProperties.cpp).
  UInt64 ItemFileTime(UInt32 time) const;

  TkavAlignedBytes Buffer;
  // The open archive's stream, through which every read of it goes; shared with the item
  // streams, which may outlive the handler. Its lock is not the handler's own: a property
  // read that finds that one taken answers empty, and the host may list the archive on one
  // thread while another reads an entry's stream.
  TArchiveSourceRef Source;
  // The digests of an archive from a forward stream, computed as its bytes pass.
  std::unique_ptr<TPharStreamDigests> StreamDigests;
  // FinishSequential has run.
  bool SequentialFinished = false;
  // What the open found (PharOpened.h), taken whole by DoOpen.
  TPharOpenedArchive Opened;
  std::vector<Tkav7zPharFile> Items;
  Int32 ItemCount = 0;
  // Set while Extract runs: the host then asks for the times it gives the files it writes.
  bool Extracting = false;

  TPharOptions OptionValues;
};
