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
// The manifest is parsed through the work buffer in pieces. PHP's writer may add one byte
// after the last record (so that the manifest length never ends in a byte its reader would
// take for the stub's line end); bytes left over after the last record are therefore
// accepted, and the entry data still starts right after the declared manifest length.
//
// Trouble with the signature never rejects the file: a bad trailer or a digest that does
// not match is reported through the error flags, which also make the archive read-only.
// OpenSSL signatures are checked with the public key file beside the archive, as PHP does
// (OpenSSLSignature.h); without a usable key the archive opens with a warning instead.
// A cancel by the host during the digest check is the host's answer, not a damaged archive,
// and ends the open with the host's code.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "hashing/BytesToHex.h"
#include "phar/Bytes.h"
#include "phar/OpenSSLSignature.h"
#include "phar/OtherContainers.h"
#include "phar/PharArchive.h"
#include "phar/PharInput.h"
#include "phar/SignatureKind.h"
#include "utils/Errors.h"
#include "utils/HashPass.h"
#include "utils/Progress.h"
#include "utils/StreamUtils.h"

namespace {


// Reads the fields of the manifest through the open's input. Every read that would run past
// the declared length or the end of the file rejects the file as not being a PHAR.
class TPharManifestReader {
 public:
  TPharManifestReader(TPharInput &input, UInt32 size) noexcept : Input(input), Left(size) {}

  const Byte *Take(UInt32 count) {
    if (count > Left || !Input.Ensure(count)) RaiseOleSysError(kS_FALSE);
    const Byte *p = Input.Data();
    Input.Drop(count);
    Left -= count;
    return p;
  }
  UInt32 ReadUInt32() { return GetUi32(Take(4)); }
  // A u32 length followed by that many bytes.
  void ReadPharString(std::string &out) {
    const UInt32 length = ReadUInt32();
    if (length > Left || !Input.Take(out, length)) RaiseOleSysError(kS_FALSE);
    Left -= length;
  }
  UInt32 Remaining() const noexcept { return Left; }

 private:
  TPharInput &Input;
  UInt32 Left;
};

// PHP's own rule: a name that holds ".phar" anywhere is meant for its archive reader.
bool NamedAsPhar(const std::wstring &lowerCaseFileName) {
  return lowerCaseFileName.find(L".phar") != std::wstring::npos;
}

}  // namespace

class TPharOpener {
 public:
  TPharOpener(Tkav7zPharArchive &archive, IArchiveOpenCallback *callback)
      : Archive(archive),
        Callback(callback),
        Stream(archive.GetInStream()),
        Buffer(archive.WorkBuffer()),
        Input(Stream, Buffer, kPharBufferSize) {}

  void Run() {
    Named = NamedAsPhar(Archive.GetArchiveFileName());
    CheckOk(Stream->Seek(0, 2, &FileSize));
    Input.Start();
    if (PhpReadsAsOtherContainer(Input.Data(), Input.Held(), Archive.GetArchiveFileName()))
      RaiseOleSysError(kS_FALSE);
    const UInt32 stubLength = ReadStub();
    const UInt32 manifestLength = ReadManifest(stubLength);
    const bool signedArchive = (Archive.GlobalFlags() & kPharSignatureFlag) != 0;
    if (signedArchive) ReadTrailer();
    const UInt64 dataEnd = PlaceData(static_cast<UInt64>(stubLength) + 4 + manifestLength,
                                     signedArchive ? TrailerSize() : 0);
    // The reader takes the trailer from the end of the file, whatever lies before it.
    Archive.PhysicalSize = signedArchive ? FileSize : dataEnd;
    if (signedArchive) CheckSignature();
    TrimMethodList();
  }

 private:
  // The stub ends at the first terminator in the file. For a file not named as a PHAR it
  // must be in the first piece; any other is searched piece by piece to its end.
  UInt32 ReadStub() {
    for (;;) {
      UInt32 terminator = 0, length = 0;
      if (FindStubEndInPiece(Input.Data(), Input.Held(), Input.AtEnd(), terminator, length) ==
          kStubFound) {
        const UInt64 stubLength = Input.Position() + length;
        // Its size is a 32-bit field like every other item's.
        if (stubLength > kMaxStubLength) RaiseOleSysError(kS_FALSE);
        Input.Drop(length);
        Tkav7zPharFile &stub = Archive.AddItem();
        stub.Name = kPharStubEntryName;
        stub.Size = static_cast<UInt32>(stubLength);
        stub.PackSize = stub.Size;
        stub.IsStub = true;
        return stub.Size;
      }
      if (!Named || Input.AtEnd() || Input.Position() > kMaxStubLength)
        RaiseOleSysError(kS_FALSE);
      const UInt32 held = Input.Held();
      const UInt32 searched =
          held > kPharStubSearchOverlap ? held - static_cast<UInt32>(kPharStubSearchOverlap) : 0;
      Input.Drop(searched);
      // A long search shows its progress, and the host can cancel it.
      if (!SearchProgress) {
        SearchProgress = std::make_unique<Tkav7zProgress>(Callback);
        CheckHostAnswer(SearchProgress->SetTotalBytes(FileSize));
      }
      CheckHostAnswer(SearchProgress->AddCompleted(searched));
      Input.Refill();
    }
  }

  UInt32 ReadManifest(UInt32 stubLength) {
    if (!Input.Ensure(4)) RaiseOleSysError(kS_FALSE);
    const UInt32 length = GetUi32(Input.Data());
    Input.Drop(4);
    // PHP's cap; and a manifest that the file does not hold is no manifest.
    const UInt64 manifestStart = stubLength + UInt64{4};
    if (length > kPharMaxManifestSize || manifestStart > FileSize ||
        length > FileSize - manifestStart)
      RaiseOleSysError(kS_FALSE);

    TPharManifestReader manifest(Input, length);
    std::memcpy(Archive.Header, manifest.Take(kPharManifestHeaderSize), kPharManifestHeaderSize);
    if (!Named && !ReadableApiVersion()) RaiseOleSysError(kS_FALSE);
    manifest.ReadPharString(Archive.Alias);
    manifest.ReadPharString(Archive.Metadata);

    // Each record takes at least 28 bytes, which bounds what a hostile count can reserve.
    const UInt32 entryCount = Archive.EntryCount();
    const size_t fits = manifest.Remaining() / kPharMinEntryRecordSize;
    if (!Named && entryCount > fits) RaiseOleSysError(kS_FALSE);
    Archive.Items.reserve(1 + std::min<size_t>(entryCount, fits));

    bool seen[kPharCompressionClassCount] = {};
    for (UInt32 i = 0; i < entryCount; ++i) {
      Tkav7zPharFile &item = Archive.AddItem();
      manifest.ReadPharString(item.Name);
      const Byte *fields = manifest.Take(kPharEntryFieldsSize);
      item.Size = GetUi32(fields);
      item.Time = GetUi32(fields + 4);
      item.PackSize = GetUi32(fields + 8);
      item.CRC = GetUi32(fields + 12);
      item.Flags = GetUi32(fields + 16);
      manifest.ReadPharString(item.Metadata);
      seen[CompressionClassOf(item.Flags)] = true;
    }

    Archive.MethodList.clear();
    for (int c = 0; c < kPharCompressionClassCount; ++c)
      if (seen[c]) AppendMethod(CompressionClassName(static_cast<TPharCompressionClass>(c)));
    return length;
  }

  // PHP reads no archive older than API 1.0.0; a file known only by its content must not be.
  bool ReadableApiVersion() const noexcept {
    return (GetBe16(Archive.Header + 4) & 0xFFF0) >= kPharMinReadApiVersion;
  }

  // Entries lie back to back from the end of the manifest, in manifest order. Each packed
  // size is 32-bit but their sum is not: the offsets are kept in 64 bits. The data must end
  // before the signature trailer. Returns the end of the data.
  UInt64 PlaceData(UInt64 dataStart, UInt64 trailerSize) {
    UInt64 offset = dataStart;
    for (Int32 i = 1; i < Archive.ItemCount; ++i) {
      Tkav7zPharFile &item = Archive.Items[static_cast<size_t>(i)];
      item.Offset = offset;
      offset += item.PackSize;
    }
    if (offset > FileSize || trailerSize > FileSize - offset) RaiseOleSysError(kS_FALSE);
    return offset;
  }

  void ReadTrailer() {
    Byte trailer[kPharTrailerSize] = {};
    CheckOk(Stream->Seek(-static_cast<Int64>(kPharTrailerSize), 2, nullptr));
    CheckHResult(ReadFull(Stream, trailer, kPharTrailerSize, nullptr));
    Archive.SigType = GetUi32(trailer);
    Archive.SigMagic = GetUi32(trailer + 4);
  }

  // The bytes at the end of the file that the signature takes, as far as its trailer tells:
  // none when the trailer is broken (a headers error), the type and magic at least.
  UInt64 TrailerSize() {
    if (Archive.SigMagic != kPharSignatureMagic) return 0;
    if (const UInt32 digestSize = SignatureDigestSize(Archive.SigType))
      return UInt64{digestSize} + kPharTrailerSize;
    if (FindOpenSSLSignatureType(Archive.SigType) != nullptr) {
      Byte lengthBytes[4] = {};
      if (FileSize >= kPharOpenSSLTrailerSize &&
          Stream->Seek(-static_cast<Int64>(kPharOpenSSLTrailerSize), 2, nullptr) == kS_OK &&
          ReadFull(Stream, lengthBytes, 4, nullptr) == kS_OK &&
          IsPlausibleOpenSSLSignatureLength(GetUi32(lengthBytes), FileSize))
        return UInt64{GetUi32(lengthBytes)} + kPharOpenSSLTrailerSize;
      return 0;
    }
    return kPharTrailerSize;
  }

  void CheckSignature() {
    if (Archive.SigMagic != kPharSignatureMagic) {
      Archive.SetErrorFlag(kErrorFlagBitHeadersError);
      return;
    }
    AppendMethod(SignatureMethodText(Archive.SigType));
    if (const TPharSignatureKind *openssl = FindOpenSSLSignatureType(Archive.SigType)) {
      CheckOpenSSLSignature(*openssl);
      return;
    }
    const UInt32 digestSize = SignatureDigestSize(Archive.SigType);
    if (digestSize == 0) return;
    if (!VerifyDigest(digestSize)) Archive.SetErrorFlag(kErrorFlagBitCrcError);
  }

  // False when the digest differs or cannot be computed: a read that fails or ends early,
  // or no hasher for the type.
  bool VerifyDigest(UInt32 digestSize) {
    Byte stored[64] = {};
    UInt64 signedSize = 0;
    if (Stream->Seek(-static_cast<Int64>(digestSize + kPharTrailerSize), 2, &signedSize) != kS_OK)
      return false;
    if (ReadFull(Stream, stored, digestSize, nullptr) != kS_OK) return false;

    std::vector<Byte> computed;
    if (!HashSignedBytes(Archive.SigType, signedSize, computed) || computed.size() < digestSize)
      return false;
    if (std::memcmp(computed.data(), stored, digestSize) != 0) return false;
    Archive.SignatureText = BytesToHex(stored, static_cast<Int32>(digestSize));
    return true;
  }

  // The digest of the type `digestType` over the first `signedSize` bytes, with the open's
  // progress. False when a read fails or ends early, or there is no hasher for the type; a
  // refusal of the host's progress (a cancel) is raised.
  bool HashSignedBytes(UInt32 digestType, UInt64 signedSize, std::vector<Byte> &computed) {
    TkavRef<IHasher> hasher = CreateSignatureHasher(digestType, &Archive.GetCodecs());
    if (!hasher) return false;
    if (Stream->Seek(0, 0, nullptr) != kS_OK) return false;
    hasher->Init();

    Tkav7zProgress progress(Callback);
    CheckHostAnswer(progress.SetTotalBytes(signedSize));
    HRESULT answer = kS_OK;
    const HRESULT read =
        HashStreamCount(Buffer, kPharBufferSize, &progress, Stream, hasher.Get(), signedSize, answer);
    CheckHostAnswer(answer);
    if (read != kS_OK) return false;
    computed.assign(hasher->GetDigestSize(), 0);
    hasher->Final(computed.data());
    CheckHostAnswer(progress.Flush());
    return true;
  }

  // An OpenSSL signature is checked with the key file beside the archive. A trailer whose
  // length does not fit is damage, as a bad magic is; without a usable key the archive
  // reads as it is, with a warning that its signature was not checked; a signature that the
  // key does not confirm, or a check that cannot run, is a mismatch as for a digest.
  void CheckOpenSSLSignature(const TPharSignatureKind &type) {
    UInt64 fileSize = 0;
    Byte lengthBytes[4] = {};
    if (Stream->Seek(-static_cast<Int64>(kPharOpenSSLTrailerSize), 2, &fileSize) != kS_OK ||
        ReadFull(Stream, lengthBytes, 4, nullptr) != kS_OK) {
      Archive.SetErrorFlag(kErrorFlagBitCrcError);
      return;
    }
    fileSize += kPharOpenSSLTrailerSize;
    const UInt32 signatureSize = GetUi32(lengthBytes);
    if (!IsPlausibleOpenSSLSignatureLength(signatureSize, fileSize)) {
      Archive.SetErrorFlag(kErrorFlagBitHeadersError);
      return;
    }
    TPharPublicKey key;
    ReadNeighbourPublicKey(Callback, key);
    if (key.KeyState != TPharPublicKey::kLoaded) {
      WarnUnchecked(key);
      return;
    }
    // The flag alone would not say that a key was there: the error text names it.
    switch (VerifyOpenSSLSignature(type, key, fileSize - kPharOpenSSLTrailerSize - signatureSize,
                                   signatureSize)) {
      case TKeyCheck::kVerified: break;
      case TKeyCheck::kMismatch:
        Archive.AddError(kErrorFlagBitCrcError,
                         L"The OpenSSL signature does not match the public key in " + key.FileName);
        break;
      case TKeyCheck::kNotRun:
        Archive.AddError(kErrorFlagBitCrcError,
                         L"The OpenSSL signature could not be checked with the public key in " +
                             key.FileName + L": the signed bytes could not be read or hashed");
        break;
    }
  }

  enum class TKeyCheck { kVerified, kMismatch, kNotRun };

  TKeyCheck VerifyOpenSSLSignature(const TPharSignatureKind &type, const TPharPublicKey &key,
                                   UInt64 signedSize, UInt32 signatureSize) {
    std::vector<Byte> signature(signatureSize);
    if (Stream->Seek(static_cast<Int64>(signedSize), 0, nullptr) != kS_OK ||
        ReadFull(Stream, signature.data(), signatureSize, nullptr) != kS_OK)
      return TKeyCheck::kNotRun;
    std::vector<Byte> digest;
    if (!HashSignedBytes(type.Code, signedSize, digest)) return TKeyCheck::kNotRun;
    if (!key.Key.VerifyDigestSignature(type.Digest, digest.data(),
                                       static_cast<UInt32>(digest.size()), signature.data(),
                                       signature.size()))
      return TKeyCheck::kMismatch;
    Archive.SignatureText = BytesToHex(signature.data(), static_cast<Int32>(signatureSize));
    Archive.SignatureKeyFile = key.FileName;
    return TKeyCheck::kVerified;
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
    Archive.AddWarning(kErrorFlagBitUnsupportedFeature, text);
    Archive.SignatureUnchecked = true;
  }

  // The host stops an open through a failure in its progress answers.
  static void CheckHostAnswer(HRESULT hr) { CheckHResult(hr); }

  void AppendMethod(std::string_view word) {
    if (word.empty()) return;
    if (word.front() != ' ') Archive.MethodList.push_back(L' ');
    Archive.MethodList.append(word.begin(), word.end());
  }

  void TrimMethodList() {
    std::wstring &text = Archive.MethodList;
    auto blank = [](wchar_t c) { return c <= L' '; };
    size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    size_t last = text.size();
    while (last > first && blank(text[last - 1])) --last;
    text = text.substr(first, last - first);
  }

  static constexpr UInt64 kMaxStubLength = 0xFFFFFFFFu;
  static constexpr UInt16 kPharMinReadApiVersion = 0x1000;

  Tkav7zPharArchive &Archive;
  IArchiveOpenCallback *Callback;
  IInStream *Stream;
  Byte *Buffer = nullptr;
  TPharInput Input;
  std::unique_ptr<Tkav7zProgress> SearchProgress;
  bool Named = false;
  UInt64 FileSize = 0;
};

void Tkav7zPharArchive::DoOpen(const UInt64 *, IArchiveOpenCallback *callback) {
  TPharOpener(*this, callback).Run();
}
