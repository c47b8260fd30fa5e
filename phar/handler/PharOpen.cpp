// Opening a PHAR: stub search, manifest parse, data placement, signature check.
//
// A file that PHP reads as a zip, tar, gzip or bzip2 archive by its first bytes is not ours,
// whatever its name (OtherContainers.h). A file whose name holds ".phar" (as PHP's own rule
// has it: "x.phar", "x.phar.php") is searched for the stub's terminator from start to end,
// as PHP searches it. Any other file, or one opened without a name, is a PHAR only by its
// content: the terminator within the first kPharStubSearchSize bytes, and a manifest that
// parses completely. Such a file that is not a PHAR is declined after one read
// of its first bytes at most. Under any name, a manifest whose entry data runs past the end
// of the file, or into the signature trailer, is no PHAR's.
//
// The manifest is parsed (PharManifest.h) through the work buffer in pieces, and the
// handler's records are filled from it only once it has parsed whole. PHP's writer may add
// one byte after the last record (so that the manifest length never ends in a byte its
// reader would take for the stub's line end); bytes left over after the last record are
// therefore accepted, and the entry data still starts right after the declared length.
//
// Trouble with the signature never rejects the file: a bad trailer, a type PHP does not know
// or a digest that does not match is reported through the error flags, which also make the
// archive read-only. OpenSSL signatures are checked with the public key file beside the
// archive, as PHP does (OpenSSLSignature.h); without a usable key the archive opens with a
// warning instead. As in PHP, a key file beside the archive (or the key the "pk" option pins)
// requires an OpenSSL signature that it verifies: a digest, no signature, a key file that
// cannot be read or holds no key, and a pinned key that differs from the one beside are
// errors that name the key file.
// A cancel by the host during the digest check is the host's answer, not a damaged archive,
// and ends the open with the host's code.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "hashing/BytesToHex.h"
#include "hashing/CRC32Hasher.h"
#include "hashing/RangeCrcs.h"
#include "phar/format/Bytes.h"
#include "phar/format/CompressionKind.h"
#include "phar/format/PharManifest.h"
#include "phar/format/PharNames.h"
#include "phar/format/SignatureKind.h"
#include "phar/handler/PharArchive.h"
#include "phar/inspect/PharMetadata.h"
#include "phar/read/OtherContainers.h"
#include "phar/read/PharInput.h"
#include "phar/read/PharLineEnds.h"
#include "phar/read/PharStreamDigests.h"
#include "phar/sign/OpenSSLSignature.h"
#include "platform/StandardInput.h"
#include "utils/Errors.h"
#include "utils/HashPass.h"
#include "utils/Progress.h"
#include "utils/RangeInStream.h"
#include "utils/StreamUtils.h"

namespace {

// PHP's own rule: a name that holds ".phar" anywhere is meant for its archive reader.
bool NamedAsPhar(const std::wstring &lowerCaseFileName) {
  return lowerCaseFileName.find(L".phar") != std::wstring::npos;
}

constexpr UInt32 kSequentialHeadSize = 0x100000;
constexpr UInt32 kSequentialTailSize = kPharMaxOpenSSLSignatureSize + kPharOpenSSLTrailerSize;

}  // namespace

class TPharOpener {
 public:
  TPharOpener(Tkav7zPharArchive &archive, IArchiveOpenCallback *callback)
      : Archive(archive),
        Callback(callback),
        Source(*archive.GetSource()),
        Buffer(archive.WorkBuffer()),
        Whole(MakeRef<Tkav7zRangeInStream>(archive.GetSource(), 0, kWholeFile)),
        Input(Whole.Get(), Buffer, kPharBufferSize) {}

  // What the open found, for the handler to take; raises where the file is not a PHAR or
  // cannot be read.
  TPharOpenResult Run() {
    // A stream from standard input has no name, but the host was told its type: its stub is
    // searched for to its end, as a file named as a PHAR is.
    Named = Sequential || NamedAsPhar(Archive.GetArchiveFileName());
    if (Sequential)
      FileSize = kWholeFile;
    else
      CheckOk(Source.Size(FileSize));
    Input.Start();
    CheckInput();
    if (PhpReadsAsOtherContainer(Input.Data(), Input.Held(), Archive.GetArchiveFileName()))
      RaiseOleSysError(kS_FALSE);
    const UInt32 stubLength = ReadStub();
    TPharManifest manifest;
    const TPharManifestVerdict verdict = ReadManifest(stubLength, manifest);
    if (verdict != TPharManifestVerdict::kParsed) {
      OpenDamagedManifest(stubLength, std::move(manifest), verdict);
    } else if (Sequential) {
      OpenSequential(stubLength, std::move(manifest));
    } else {
      const bool signedArchive = (manifest.Header.GlobalFlags() & kPharSignatureFlag) != 0;
      if (signedArchive) ReadTrailer();
      Fill(stubLength, std::move(manifest), signedArchive);
      ReadKeys();
      // A signature that the file does not hold whole, or where it should be, is not checked
      // as the trailer at its end: the damage is the error.
      // (By content, the trailer at the end is the only one looked for.)
      if (!signedArchive)
        RequireKeySignature(L"the archive has no signature");
      else if (!Damaged && !(Named && (AppendedAfterSignature() || CutInsideSignature())))
        CheckSignature();
      KeepKeysForUpdate();
    }
    if (Named && !Sequential && Result.Diagnostics.ErrorFlags != 0) ExplainLineEnds();
    TrimMethodList();
    return std::move(Result);
  }

  // The end of an archive read from a forward stream, once its entries have passed: the rest
  // of the stream is read, and the layout and the signature are checked as the open checks a
  // file's, the digest coming from the pass over the stream. `opened` is the open's result;
  // it comes back with the archive's facts completed and only the new errors and warnings.
  TPharOpenResult Finish(TPharOpenResult &&opened, TPharStreamDigests *digests) {
    Digests = digests;
    Result.Items = std::move(opened.Items);
    Result.ItemCount = opened.ItemCount;
    Result.Archive = std::move(opened.Archive);
    Tkav7zForwardSource &forward = *Source.ForwardSource();
    CheckOk(forward.Drain());
    FileSize = forward.Fetched();
    // A manifest the stream ended inside was the open's error, and nothing after it was read.
    if (Opened.DamagedItemResult != 0) return std::move(Result);
    DataEnd = Opened.PhysicalSize;
    const bool signedArchive = (Opened.Header.GlobalFlags() & kPharSignatureFlag) != 0;
    if (DataEnd > FileSize) {
      Damaged = LayoutDamaged = true;
      ReportDamagedData(DataEnd, 0);
      return std::move(Result);
    }
    // The key errors were reported by the open.
    const Tkav7zArchiveDiagnostics reported = Result.Diagnostics;
    ReadKeys();
    Result.Diagnostics = reported;
    if (!signedArchive) return std::move(Result);
    if (FileSize - DataEnd >= kPharTrailerSize) ReadTrailer();
    Opened.SigType = SigType;
    Opened.SigMagic = SigMagic;
    Opened.PhysicalSize = FileSize;
    const UInt64 trailerSize = TrailerSize();
    if (trailerSize > FileSize - DataEnd) {
      Damaged = LayoutDamaged = true;
      if (!CutInsideSignature()) ReportDamagedData(DataEnd, trailerSize);
    } else if (!AppendedAfterSignature() && !CutInsideSignature()) {
      CheckSignature();
    }
    TrimMethodList();
    return std::move(Result);
  }

 private:
  // A read that failed while the input was parsed or searched ends the open with its code.
  void CheckInput() const { CheckOk(Input.Failure()); }

  // The stub ends at the first terminator in the file. For a file not named as a PHAR it
  // must be in the first piece; any other is searched piece by piece to its end.
  UInt32 ReadStub() {
    UInt32 terminator = 0, stubEnd = 0;
    const bool found = SearchStub(Input, terminator, stubEnd, [&](const Byte *, UInt32 searched) {
      if (!Named || Input.Position() > kMaxStubLength) return false;
      // A long search shows its progress, and the host can cancel it.
      if (!SearchProgress) {
        SearchProgress = std::make_unique<Tkav7zProgress>(Callback);
        CheckHostAnswer(SearchProgress->SetTotalBytes(FileSize));
      }
      CheckHostAnswer(SearchProgress->AddCompleted(searched));
      return true;
    });
    CheckInput();
    if (!found) RaiseOleSysError(kS_FALSE);
    const UInt64 stubLength = Input.Position() + stubEnd;
    // Its size is a 32-bit field like every other item's.
    if (stubLength > kMaxStubLength) RaiseOleSysError(kS_FALSE);
    Input.Drop(stubEnd);
    return static_cast<UInt32>(stubLength);
  }

  TPharManifestVerdict ReadManifest(UInt32 stubLength, TPharManifest &manifest) {
    TPharManifestRules rules;
    const UInt64 manifestStart = stubLength + UInt64{4};
    rules.Available = manifestStart > FileSize ? 0 : FileSize - manifestStart;
    rules.ByContent = !Named;
    if (Input.Ensure(4)) DeclaredLength = GetUi32(Input.Data());
    const TPharManifestVerdict verdict = ParseManifest(Input, rules, manifest);
    CheckInput();
    return verdict;
  }

  // From a forward stream the open ends with the manifest: its records are filled as if the
  // archive had no signature, whose trailer is still to come, and the bytes read past the
  // manifest go back to the source for the extraction to read again. No digest is computed
  // over an unsigned archive's bytes (the handler stops them once it has the records); one
  // that a pinned key requires to be signed fails now.
  void OpenSequential(UInt32 stubLength, TPharManifest &&manifest) {
    Source.ForwardSource()->PutBack(Input.Position(), Input.Data(), Input.Held());
    const bool signedArchive = (manifest.Header.GlobalFlags() & kPharSignatureFlag) != 0;
    Fill(stubLength, std::move(manifest), false);
    ReadKeys();
    if (!signedArchive) RequireKeySignature(L"the archive has no signature");
  }

  // A file named as a PHAR whose manifest is cut short or runs past its declared length
  // opens with the error and the records read whole, none of which can be extracted: where
  // their data lies is not known. Any other refusal, and any refusal of a file known only
  // by its content, is no PHAR.
  void OpenDamagedManifest(UInt32 stubLength, TPharManifest &&manifest,
                           TPharManifestVerdict verdict) {
    const bool damage =
        verdict == TPharManifestVerdict::kCutShort || verdict == TPharManifestVerdict::kBadLength;
    const UInt64 headerEnd = stubLength + UInt64{4} + kPharManifestHeaderSize;
    if (!Named || !damage || FileSize < headerEnd) RaiseOleSysError(kS_FALSE);
    LayoutDamaged = true;
    const UInt32 records = static_cast<UInt32>(manifest.Entries.size());
    const UInt32 counted = manifest.Header.EntryCount();
    Fill(stubLength, std::move(manifest), false, true);
    Opened.PhysicalSize = FileSize;
    Opened.IntactDataEnd = 0;
    const std::wstring where = L": " + std::to_wstring(records) + L" of its " +
                               std::to_wstring(counted) +
                               L" entry records were read whole, and none can be extracted";
    if (verdict == TPharManifestVerdict::kCutShort) {
      Opened.DamagedItemResult = OperationResult::kUnexpectedEnd;
      Result.Diagnostics.AddError(kErrorFlagBitUnexpectedEnd,
                       L"The archive is cut short inside its manifest, which the file ends "
                       L"before" + where);
    } else {
      Opened.DamagedItemResult = OperationResult::kDataError;
      Result.Diagnostics.AddError(kErrorFlagBitHeadersError,
                       L"The manifest length does not match: its records run past the " +
                           std::to_wstring(DeclaredLength) + L" bytes it declares" + where);
    }
  }

  // The handler's records from the parsed manifest and the trailer, in one step. Entries lie
  // back to back from the end of the manifest, in manifest order. Each packed size is 32-bit
  // but their sum is not: the offsets are kept in 64 bits. The data must end before the
  // signature trailer.
  //
  // By its name, a file whose entry data runs past its end opens cut short: the entries
  // whose data it holds whole list and extract, the others list but extract to an error; one
  // whose entry data runs into its signature opens with that error. Either is never updated.
  void Fill(UInt32 stubLength, TPharManifest &&manifest, bool signedArchive,
            bool damagedManifest = false) {
    const UInt64 dataStart = stubLength + UInt64{4} + ManifestLength(manifest);
    UInt64 dataEnd = dataStart;
    for (const TPharManifestEntry &entry : manifest.Entries) dataEnd += entry.PackSize;
    const UInt64 trailerSize = signedArchive ? TrailerSize() : 0;
    DataEnd = dataEnd;
    if (!damagedManifest && (dataEnd > FileSize || trailerSize > FileSize - dataEnd)) {
      if (!Named) RaiseOleSysError(kS_FALSE);
      Damaged = LayoutDamaged = true;
    }

    // The reader takes the trailer from the end of the file, whatever lies before it.
    Opened.PhysicalSize = signedArchive || Damaged ? FileSize : dataEnd;

    Opened.Header = manifest.Header;
    Opened.SigType = SigType;
    Opened.SigMagic = SigMagic;
    Opened.Alias = std::move(manifest.Alias);
    Opened.Metadata = std::move(manifest.Metadata);
    Result.Items.reserve(1 + manifest.Entries.size());
    Tkav7zPharFile &stub = Result.AddItem();
    stub.Name = kPharStubEntryName;
    stub.Size = stubLength;
    stub.PackSize = stubLength;
    stub.IsStub = true;

    bool seen[kPharCompressionClassCount] = {};
    UInt64 offset = dataStart;
    for (TPharManifestEntry &entry : manifest.Entries) {
      Tkav7zPharFile &item = Result.AddItem();
      static_cast<TPharManifestEntry &>(item) = std::move(entry);
      item.Offset = offset;
      offset += item.PackSize;
      seen[CompressionClassOf(item.Flags)] = true;
    }
    // Under a name of its own beside an entry named "_STUB_" or a folder of that name, so that
    // both extract and the host tells them apart.
    Result.Items.front().Name =
        StubItemName(Result.Items.data(), static_cast<size_t>(Result.ItemCount));
    Opened.MethodList.clear();
    for (int c = 0; c < kPharCompressionClassCount; ++c)
      if (seen[c]) AppendMethod(CompressionClassName(static_cast<TPharCompressionClass>(c)));
    if (Damaged) ReportDamagedData(dataEnd, trailerSize);
  }

  void ReportDamagedData(UInt64 dataEnd, UInt64 trailerSize) {
    if (dataEnd <= FileSize) {
      Opened.IntactDataEnd = FileSize - trailerSize;
      Opened.DamagedItemResult = OperationResult::kDataError;
      Result.Diagnostics.AddError(kErrorFlagBitHeadersError,
                       L"The entry data, which ends at byte " + std::to_wstring(dataEnd) +
                           L", runs into the signature, which starts at byte " +
                           std::to_wstring(FileSize - trailerSize));
      return;
    }
    Opened.IntactDataEnd = FileSize;
    Opened.DamagedItemResult = OperationResult::kUnexpectedEnd;
    size_t incomplete = 0;
    const Tkav7zPharFile *first = nullptr;
    for (Int32 i = 1; i < Result.ItemCount; ++i) {
      const Tkav7zPharFile &item = Result.Items[static_cast<size_t>(i)];
      if (!Opened.IsIncomplete(item)) continue;
      if (first == nullptr) first = &item;
      ++incomplete;
    }
    std::wstring text = L"The archive is cut short: its entry data ends at byte " +
                        std::to_wstring(dataEnd) + L", the file at byte " +
                        std::to_wstring(FileSize);
    if (first != nullptr)
      text += L"; " + std::to_wstring(incomplete) + L" of its " +
              std::to_wstring(Result.ItemCount - 1) + L" entries, from " +
              Archive.BytesToUnicode(first->Name) + L" on, are incomplete";
    Result.Diagnostics.AddError(kErrorFlagBitUnexpectedEnd, text);
  }

  // A signed archive whose data is whole but whose file ends before a trailer does: the
  // bytes after the data are the start of a digest's trailer, cut (where the cut leaves its
  // type field whole, of that digest's type). Bytes as many as a digest's whole trailer are
  // a trailer that is wrong, left to the signature check (a headers error), and so is one of
  // an OpenSSL signature, which a cut leaves nothing to tell by.
  bool CutInsideSignature() {
    if (Opened.SigMagic == kPharSignatureMagic) return false;
    const UInt64 left = FileSize - DataEnd;
    auto typeAt = [&](UInt32 digestSize) {
      Byte type[4] = {};
      if (Source.ReadAt(DataEnd + digestSize, type, 4, nullptr) != kS_OK)
        return UInt32{0};
      return GetUi32(type);
    };
    // Room for a digest's whole trailer: the trailer is there but broken, not cut.
    for (const TPharSignatureKind &kind : PharSignatureKinds())
      if (kind.Signing == TPharSigning::kDigest && left == kind.DigestSize + UInt64{kPharTrailerSize})
        return false;
    for (const TPharSignatureKind &kind : PharSignatureKinds()) {
      if (kind.Signing != TPharSigning::kDigest ||
          left >= kind.DigestSize + UInt64{kPharTrailerSize})
        continue;
      if (left >= kind.DigestSize + UInt64{4} && typeAt(kind.DigestSize) != kind.Code) continue;
      LayoutDamaged = true;
      Result.Diagnostics.AddError(kErrorFlagBitUnexpectedEnd,
                       L"The archive is cut short inside its signature: the entry data ends at "
                       L"byte " + std::to_wstring(DataEnd) + L", and the " +
                           std::to_wstring(left) + L" bytes after it are no whole signature");
      return true;
    }
    return false;
  }

  // A digest's whole trailer right after the data, with bytes after it: they were appended
  // to the archive, whose signature is checked where it is.
  bool AppendedAfterSignature() {
    if (Opened.SigMagic == kPharSignatureMagic) return false;
    for (const TPharSignatureKind &kind : PharSignatureKinds()) {
      if (kind.Signing != TPharSigning::kDigest) continue;
      const UInt64 end = DataEnd + kind.DigestSize + UInt64{kPharTrailerSize};
      Byte trailer[kPharTrailerSize] = {};
      if (end >= FileSize ||
          Source.ReadAt(DataEnd + kind.DigestSize, trailer, kPharTrailerSize, nullptr) != kS_OK ||
          GetUi32(trailer) != kind.Code || GetUi32(trailer + 4) != kPharSignatureMagic)
        continue;
      LayoutDamaged = true;
      Opened.SigType = kind.Code;
      Opened.SigMagic = kPharSignatureMagic;
      Opened.PhysicalSize = end;
      AppendMethod(kind.MethodText);
      Byte stored[kPharMaxDigestSize] = {};
      std::vector<Byte> computed;
      const bool matches =
          Source.ReadAt(DataEnd, stored, kind.DigestSize, nullptr) == kS_OK &&
          HashSignedBytes(kind.Code, DataEnd, computed) && computed.size() >= kind.DigestSize &&
          std::memcmp(computed.data(), stored, kind.DigestSize) == 0;
      if (matches) Opened.SignatureText = BytesToHex(stored, static_cast<Int32>(kind.DigestSize));
      Result.Diagnostics.AddError(kErrorFlagBitDataAfterEnd,
                       std::to_wstring(FileSize - end) + L" bytes follow the signature, which ends "
                       L"at byte " + std::to_wstring(end) + L"; the signature " +
                           (matches ? L"matches the archive in front of them"
                                    : L"does not match the archive in front of them"));
      if (!matches) Result.Diagnostics.SetErrorFlag(kErrorFlagBitCrcError);
      return true;
    }
    return false;
  }

  // A damaged file that holds CRLFs: whether a text-mode transfer explains the damage.
  void ExplainLineEnds() {
    if (FileSize > kMaxLineEndCheckSize) return;
    std::string bytes(static_cast<size_t>(FileSize), '\0');
    if (Source.ReadAt(0, bytes.data(), static_cast<UInt32>(bytes.size()), nullptr) != kS_OK)
      return;
    const TPharLineEndCheck check = CheckLineEndsPutBack(bytes, &Archive.GetCodecs());
    // Only what putting them back mends: the layout where it was broken, else the digest.
    const std::wstring converted = L"Its line ends were converted to CRLF, as by a text-mode "
                                   L"transfer: with them put back to LF ";
    if (LayoutDamaged && check.ManifestFits)
      Result.Diagnostics.AddError(Tkav7zArchive::kNoFlag,
                       converted + L"the manifest matches" +
                           (check.SignatureMatches ? L", and so does the signature" : L""));
    else if (!LayoutDamaged && check.SignatureMatches)
      Result.Diagnostics.AddError(Tkav7zArchive::kNoFlag, converted + L"the signature matches");
  }

  void ReadTrailer() {
    Byte trailer[kPharTrailerSize] = {};
    // A parsed manifest of a signed archive lies in front of its trailer's bytes.
    CheckHResult(Source.ReadAt(FileSize - kPharTrailerSize, trailer, kPharTrailerSize, nullptr));
    SigType = GetUi32(trailer);
    SigMagic = GetUi32(trailer + 4);
  }

  // The bytes at the end of the file that the signature takes, as far as its trailer tells:
  // none when the trailer is broken (a headers error), the type and magic at least.
  UInt64 TrailerSize() {
    if (SigMagic != kPharSignatureMagic) return 0;
    if (const UInt32 digestSize = SignatureDigestSize(SigType))
      return UInt64{digestSize} + kPharTrailerSize;
    if (FindOpenSSLSignatureType(SigType) != nullptr) {
      Byte lengthBytes[4] = {};
      if (FileSize >= kPharOpenSSLTrailerSize &&
          Source.ReadAt(FileSize - kPharOpenSSLTrailerSize, lengthBytes, 4, nullptr) == kS_OK &&
          IsPlausibleOpenSSLSignatureLength(GetUi32(lengthBytes), FileSize))
        return UInt64{GetUi32(lengthBytes)} + kPharOpenSSLTrailerSize;
      return 0;
    }
    return kPharTrailerSize;
  }

  void CheckSignature() {
    if (Opened.SigMagic != kPharSignatureMagic) {
      Result.Diagnostics.AddError(kErrorFlagBitHeadersError,
                       L"The signature flag is set, but the archive does not end in a signature "
                       L"trailer");
      return;
    }
    AppendMethod(SignatureMethodText(Opened.SigType));
    if (const TPharSignatureKind *openssl = FindOpenSSLSignatureType(Opened.SigType)) {
      CheckOpenSSLSignature(*openssl);
      return;
    }
    const UInt32 digestSize = SignatureDigestSize(Opened.SigType);
    if (digestSize == 0) {
      // PHP refuses a type it does not know rather than take the archive for unsigned.
      Result.Diagnostics.AddError(kErrorFlagBitHeadersError,
                       L"The signature is of an unknown type (0x" + NumberToHex(Opened.SigType) + L")");
      return;
    }
    // Where a key is required the digest makes no difference: the archive fails, and shows
    // no signature as if it had passed.
    if (Required != nullptr) {
      const std::string_view word = SignatureMethodText(Opened.SigType);
      RequireKeySignature(L"the archive's signature is a digest," +
                          std::wstring(word.begin(), word.end()));
      return;
    }
    if (!VerifyDigest(digestSize)) Result.Diagnostics.SetErrorFlag(kErrorFlagBitCrcError);
  }

  // The key that must have signed the archive: the pinned one when the option names one,
  // else the key file beside the archive when there is one, whatever it holds (PHP then
  // takes no other signature). A pinned key with another key file beside it is refused, as
  // PHP would check the archive with that other key.
  void ReadKeys() {
    ReadNeighbourPublicKey(Callback, Neighbour);
    if (!Archive.Options().PinnedKeyFile.empty()) {
      ReadPinnedPublicKey(Archive.Options().PinnedKeyFile, Pinned);
      Required = &Pinned;
    } else if (Neighbour.Present()) {
      Required = &Neighbour;
    }
    if (Required == nullptr) return;
    if (Required == &Pinned && Pinned.KeyState != TPharPublicKey::kLoaded) {
      KeyFailure(Pinned);
      return;
    }
    // A key file beside that cannot be read or holds no key says so, pinned key or not.
    if (Neighbour.KeyState == TPharPublicKey::kUnreadable ||
        Neighbour.KeyState == TPharPublicKey::kNotPem) {
      KeyFailure(Neighbour);
      return;
    }
    if (Required == &Pinned && Neighbour.Present() &&
        (Neighbour.KeyInfo.empty() || Neighbour.KeyInfo != Pinned.KeyInfo)) {
      KeyFailed = true;
      Result.Diagnostics.AddError(kErrorFlagBitCrcError, L"The public key file " + Neighbour.FileName +
                                                  L" beside the archive holds another key than " +
                                                  Pinned.FileName);
    }
  }

  // A required key that cannot be had is an error of its own: nothing passes without it.
  void KeyFailure(const TPharPublicKey &key) {
    KeyFailed = true;
    std::wstring text;
    switch (key.KeyState) {
      case TPharPublicKey::kMissing: text = L"There is no public key file " + key.FileName; break;
      case TPharPublicKey::kUnreadable:
        text = L"The public key file " + key.FileName + L" could not be read";
        break;
      case TPharPublicKey::kNotPem: text = key.FileName + L" is not a PEM public key"; break;
      default: text = key.FileName + L" holds a key of a kind this system cannot check"; break;
    }
    Result.Diagnostics.AddError(kErrorFlagBitCrcError, text);
  }

  // An archive that is not OpenSSL-signed fails where a key is required.
  void RequireKeySignature(const std::wstring &what) {
    if (Required == nullptr || KeyFailed) return;
    Result.Diagnostics.AddError(kErrorFlagBitCrcError, L"The public key in " + Required->FileName +
                                                L" requires an OpenSSL signature, but " + what);
  }

  // What an update with a private key compares the key with.
  void KeepKeysForUpdate() {
    Opened.NeighbourKeyPresent = Neighbour.Present();
    Opened.NeighbourKeyInfo = Neighbour.KeyInfo;
    Opened.PinnedKeyInfo = Pinned.KeyInfo;
  }

  // False when the digest differs or cannot be computed: a read that fails or ends early,
  // or no hasher for the type.
  bool VerifyDigest(UInt32 digestSize) {
    Byte stored[kPharMaxDigestSize] = {};
    if (FileSize < UInt64{digestSize} + kPharTrailerSize) return false;
    const UInt64 signedSize = FileSize - digestSize - kPharTrailerSize;
    if (Source.ReadAt(signedSize, stored, digestSize, nullptr) != kS_OK) return false;

    std::vector<Byte> computed;
    if (!HashSignedBytes(Opened.SigType, signedSize, computed) || computed.size() < digestSize)
      return false;
    if (std::memcmp(computed.data(), stored, digestSize) != 0) return false;
    Opened.SignatureText = BytesToHex(stored, static_cast<Int32>(digestSize));
    return true;
  }

  // The digest of the type `digestType` over the first `signedSize` bytes, with the open's
  // progress. False when a read fails or ends early, or there is no hasher for the type; a
  // refusal of the host's progress (a cancel) is raised.
  bool HashSignedBytes(UInt32 digestType, UInt64 signedSize, std::vector<Byte> &computed) {
    if (Sequential)
      return Digests != nullptr &&
             Digests->Finish(digestType, signedSize, *Source.ForwardSource(), computed);
    TkavRef<IHasher> hasher = CreateSignatureHasher(digestType, &Archive.GetCodecs());
    if (!hasher) return false;
    hasher->Init();
    TkavRef<Tkav7zRangeInStream> signedBytes =
        MakeRef<Tkav7zRangeInStream>(Archive.GetSource(), 0, signedSize);

    Tkav7zProgress progress(Callback);
    CheckHostAnswer(progress.SetTotalBytes(signedSize));
    std::unique_ptr<Tkav7zRangeCrcs> crcs = StoredEntryCrcs(signedSize);
    HRESULT answer = kS_OK;
    const HRESULT read = HashStreamCount(Buffer, kPharBufferSize, &progress, signedBytes.Get(),
                                         hasher.Get(), signedSize, answer, crcs.get());
    CheckHostAnswer(answer);
    if (read != kS_OK) return false;
    if (crcs) KeepStoredEntryChecks(*crcs);
    computed.assign(hasher->GetDigestSize(), 0);
    hasher->Final(computed.data());
    CheckHostAnswer(progress.Flush());
    return true;
  }

  // The CRC-32 of the stored entries' data, taken on the way. Only where it is nearly free:
  // beside a hashing thread, or with carry-less multiplication (some twentieth of SHA-256's
  // time); else a test reads the data again.
  std::unique_ptr<Tkav7zRangeCrcs> StoredEntryCrcs(UInt64 signedSize) const {
    if (!HashPassOverlaps(signedSize) && !Crc32IsCarryless()) return nullptr;
    std::vector<Tkav7zRangeCrcs::TRange> ranges;
    ranges.reserve(static_cast<size_t>(Result.ItemCount));
    for (Int32 i = 1; i < Result.ItemCount; ++i) {
      const Tkav7zPharFile &item = Result.Items[static_cast<size_t>(i)];
      ranges.push_back({item.Offset, UsesPassedCrc(item) ? UInt64{item.PackSize} : 0});
    }
    return std::make_unique<Tkav7zRangeCrcs>(std::move(ranges));
  }

  // A stored entry's data is its packed bytes, unless the sizes disagree: then extraction
  // reads what its size says, and so does a test.
  static bool UsesPassedCrc(const Tkav7zPharFile &item) noexcept {
    return !item.IsCompressed() && item.Size == item.PackSize;
  }

  // A pass that read every signed byte saw every entry's data, which lies before the
  // signature.
  void KeepStoredEntryChecks(const Tkav7zRangeCrcs &crcs) {
    using TCheck = TPharOpenedArchive::TDataCheck;
    std::vector<TCheck> checks(static_cast<size_t>(Result.ItemCount), TCheck::kNotChecked);
    checks[0] = TCheck::kIntact;  // the stub, read whole: it has no CRC of its own
    for (size_t i = 0; i < crcs.Count(); ++i) {
      const Tkav7zPharFile &item = Result.Items[i + 1];
      if (!UsesPassedCrc(item) || !crcs.Taken(i)) continue;
      checks[i + 1] = crcs.Crc(i) == item.CRC ? TCheck::kIntact : TCheck::kCrcDiffers;
    }
    Opened.PassedData = std::move(checks);
  }

  // An OpenSSL signature is checked with the key file beside the archive. A trailer whose
  // length does not fit is damage, as a bad magic is; without a usable key the archive
  // reads as it is, with a warning that its signature was not checked; a signature that the
  // key does not confirm, or a check that cannot run, is a mismatch as for a digest.
  void CheckOpenSSLSignature(const TPharSignatureKind &type) {
    const UInt64 fileSize = FileSize;
    Byte lengthBytes[4] = {};
    if (fileSize < kPharOpenSSLTrailerSize ||
        Source.ReadAt(fileSize - kPharOpenSSLTrailerSize, lengthBytes, 4, nullptr) != kS_OK) {
      Result.Diagnostics.SetErrorFlag(kErrorFlagBitCrcError);
      return;
    }
    const UInt32 signatureSize = GetUi32(lengthBytes);
    if (!IsPlausibleOpenSSLSignatureLength(signatureSize, fileSize)) {
      Result.Diagnostics.SetErrorFlag(kErrorFlagBitHeadersError);
      return;
    }
    if (KeyFailed) return;
    // Without a key to check it with, or with one this system cannot use beside it, the
    // archive reads as it is, unchecked.
    if (Required == nullptr || Required->KeyState == TPharPublicKey::kUnusable) {
      WarnUnchecked(Required != nullptr ? *Required : Neighbour);
      return;
    }
    const TPharPublicKey &key = *Required;
    // The flag alone would not say that a key was there: the error text names it.
    switch (VerifyOpenSSLSignature(type, key, fileSize - kPharOpenSSLTrailerSize - signatureSize,
                                   signatureSize)) {
      case TKeyCheck::kVerified: break;
      case TKeyCheck::kMismatch:
        Result.Diagnostics.AddError(kErrorFlagBitCrcError,
                         L"The OpenSSL signature does not match the public key in " + key.FileName);
        break;
      case TKeyCheck::kNotRun:
        Result.Diagnostics.AddError(kErrorFlagBitCrcError,
                         L"The OpenSSL signature could not be checked with the public key in " +
                             key.FileName + L": the signed bytes could not be read or hashed");
        break;
    }
  }

  enum class TKeyCheck { kVerified, kMismatch, kNotRun };

  TKeyCheck VerifyOpenSSLSignature(const TPharSignatureKind &type, const TPharPublicKey &key,
                                   UInt64 signedSize, UInt32 signatureSize) {
    std::vector<Byte> signature(signatureSize);
    if (Source.ReadAt(signedSize, signature.data(), signatureSize, nullptr) != kS_OK)
      return TKeyCheck::kNotRun;
    std::vector<Byte> digest;
    if (!HashSignedBytes(type.Code, signedSize, digest)) return TKeyCheck::kNotRun;
    if (!key.Key.VerifyDigestSignature(type.Digest, digest.data(),
                                       static_cast<UInt32>(digest.size()), signature.data(),
                                       signature.size()))
      return TKeyCheck::kMismatch;
    Opened.SignatureText = BytesToHex(signature.data(), static_cast<Int32>(signatureSize));
    Opened.SignatureKeyFile = key.FileName;
    Opened.SignatureKeyFingerprint = Fingerprint(key.KeyInfo);
    return TKeyCheck::kVerified;
  }

  // The SHA-256 of the key's DER form in lower-case hex, as `sha256sum` prints it; empty when
  // the key could not be exported or hashed.
  std::wstring Fingerprint(const std::vector<Byte> &keyInfo) {
    if (keyInfo.empty()) return {};
    TkavRef<IHasher> hasher = CreateSignatureHasher(kPharSignatureSHA256, &Archive.GetCodecs());
    const UInt32 size = SignatureDigestSize(kPharSignatureSHA256);
    if (!hasher || hasher->GetDigestSize() != size) return {};
    hasher->Init();
    hasher->Update(keyInfo.data(), static_cast<UInt32>(keyInfo.size()));
    Byte digest[kPharMaxDigestSize] = {};
    hasher->Final(digest);
    std::wstring text = BytesToHex(digest, static_cast<Int32>(size));
    for (wchar_t &c : text)
      if (c >= L'A' && c <= L'F') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
  }

  void WarnUnchecked(const TPharPublicKey &key) {
    std::wstring text = L"The OpenSSL signature was not checked: ";
    if (key.FileName.empty()) {
      text += L"the host names no archive file, so there is no public key beside it";
    } else {
      switch (key.KeyState) {
        case TPharPublicKey::kMissing: text += L"no public key file " + key.FileName; break;
        case TPharPublicKey::kUnreadable: text += key.FileName + L" could not be read"; break;
        case TPharPublicKey::kNotPem: text += key.FileName + L" is not a PEM public key"; break;
        default: text += key.FileName + L" holds a key of a kind this system cannot check"; break;
      }
    }
    Result.Diagnostics.AddWarning(kErrorFlagBitUnsupportedFeature, text);
    Opened.SignatureUnchecked = true;
  }

  // The host stops an open through a failure in its progress answers.
  static void CheckHostAnswer(HRESULT hr) { CheckHResult(hr); }

  void AppendMethod(std::string_view word) {
    if (word.empty()) return;
    if (word.front() != ' ') Opened.MethodList.push_back(L' ');
    Opened.MethodList.append(word.begin(), word.end());
  }

  void TrimMethodList() {
    std::wstring &text = Opened.MethodList;
    auto blank = [](wchar_t c) { return c <= L' '; };
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    size_t last = text.size();
    while (last > first && blank(text[last - 1])) --last;
    text = text.substr(first, last - first);
  }

  static constexpr UInt64 kMaxStubLength = 0xFFFFFFFFu;
  // The window the input reads: all the file holds, however long.
  static constexpr UInt64 kWholeFile = UInt64{0x7FFFFFFFFFFFFFFF};

  // The handler is only read: its name, codecs, code page, options and archive source.
  Tkav7zPharArchive &Archive;
  TPharOpenResult Result;
  TPharOpenedArchive &Opened = Result.Archive;
  IArchiveOpenCallback *Callback;
  // Every read of the open goes through the archive source: the input's from the start of the
  // file on, and each look at the trailer or the signed bytes at its own offset.
  Tkav7zArchiveSource &Source;
  // Read from a stream that only goes forward, whose digests pass by on the way.
  const bool Sequential = Source.IsForward();
  TPharStreamDigests *Digests = nullptr;
  Byte *Buffer = nullptr;
  TkavRef<Tkav7zRangeInStream> Whole;
  TPharInput Input;
  std::unique_ptr<Tkav7zProgress> SearchProgress;
  bool Named = false;
  // Opened by its name with its entry data cut short or running into its signature.
  bool Damaged = false;
  // Any damage to where the parts of the archive lie, the above or another.
  bool LayoutDamaged = false;
  UInt64 FileSize = 0;
  // The key file beside the archive, the pinned key of the option, and which of them the
  // archive must be signed with (none: any signature, or none, is taken as it is).
  TPharPublicKey Neighbour;
  TPharPublicKey Pinned;
  const TPharPublicKey *Required = nullptr;
  // The required key cannot be had or differs from the one beside: the error says so.
  bool KeyFailed = false;
  UInt64 DataEnd = 0;
  UInt32 DeclaredLength = 0;
  // The trailer's type and magic, for the handler once the manifest has parsed.
  UInt32 SigType = 0;
  UInt32 SigMagic = 0;
};

// Objects in the metadata are told of by the warning's text alone: they make the archive no
// less fit to read or to update, which a warning flag would.
void Tkav7zPharArchive::WarnOfMetadataObjects() {
  const std::wstring text = MetadataObjectsWarning(Opened.Metadata, Items);
  if (!text.empty()) AddWarning(kNoFlag, text);
}

Tkav7zPharFile &TPharOpenResult::AddItem() {
  if (static_cast<size_t>(ItemCount) == Items.size()) Items.resize(Items.size() + 64);
  Tkav7zPharFile &item = Items[static_cast<size_t>(ItemCount++)];
  ClearPharFile(item);
  return item;
}

void Tkav7zPharArchive::TakeOpened(TPharOpenResult &&found) {
  Opened = std::move(found.Archive);
  Items = std::move(found.Items);
  ItemCount = found.ItemCount;
  AddDiagnostics(found.Diagnostics);
}

void Tkav7zPharArchive::DoOpen(const UInt64 *, IArchiveOpenCallback *callback) {
  Source = std::make_shared<Tkav7zArchiveSource>(GetInStream());
  TakeOpened(TPharOpener(*this, callback).Run());
  WarnOfMetadataObjects();
}

// The stream only goes forward: the kept head holds a stub of up to 1 MiB, which is extracted
// after the manifest has been read, the kept tail the largest signature trailer, and every
// digest a signature may be is computed as the bytes pass, until the manifest says whether
// the archive is signed at all.
void Tkav7zPharArchive::DoOpenSeq() {
  // Both hosts hand over their standard input itself.
  platform::WidenStandardInputPipe();
  Source = std::make_shared<Tkav7zArchiveSource>(GetSequentialStream(), kSequentialHeadSize,
                                                 kSequentialTailSize);
  StreamDigests = std::make_unique<TPharStreamDigests>(&GetCodecs());
  Source->ForwardSource()->SetObserver(StreamDigests.get());
  TakeOpened(TPharOpener(*this, nullptr).Run());
  if ((Opened.Header.GlobalFlags() & kPharSignatureFlag) == 0) StreamDigests->Stop();
  WarnOfMetadataObjects();
}

// Once the entries of an archive from a forward stream have passed: what only its end tells.
UInt16 Tkav7zPharArchive::FinishSequential() {
  // A read that fails here fails the operation, before the records move.
  CheckOk(Source->ForwardSource()->Drain());
  TPharOpenResult opened;
  opened.Archive = std::move(Opened);
  opened.Items = std::move(Items);
  opened.ItemCount = ItemCount;
  ItemCount = 0;
  TPharOpenResult found = TPharOpener(*this, nullptr).Finish(std::move(opened), StreamDigests.get());
  const UInt16 errors = found.Diagnostics.ErrorFlags;
  TakeOpened(std::move(found));
  SequentialFinished = true;
  return errors;
}
