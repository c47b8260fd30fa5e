// The PHAR writer: stub, manifest length, manifest, entry data, digest and trailer.
#include "phar/handler/PharWriter.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "hashing/DigestHashers.h"
#include "hashing/HasherSearch.h"
#include "phar/format/Bytes.h"
#include "phar/format/SignatureKind.h"
#include "phar/read/PharInput.h"
#include "platform/HostErrors.h"
#include "utils/Errors.h"
#include "utils/RangeInStream.h"
#include "utils/RunsInStream.h"
#include "utils/StreamUtils.h"

namespace {
constexpr HRESULT kInvalidData = static_cast<HRESULT>(0x8007000Du);
constexpr UInt32 kManifestBlockSize = 0x100000;
constexpr UInt32 kDataBlockSize = 0x1000000;
// New entries from this size on are read twice instead of staged, when their stream can seek.
constexpr UInt32 kRereadMinSize = 0x100000;
constexpr UInt32 kMaxRereadStreams = 256;
// ERROR_FILE_INVALID: the file was altered while it was open.
constexpr HRESULT kFileChanged = static_cast<HRESULT>(0x800703EEu);
// The host's file time types: 0 Windows (100 ns), 1 Unix (seconds), 2 DOS.
constexpr UInt32 kUnixFileTimeType = 1;

// A write the stream accepts nothing of is a failure of its own kind.
void WriteAll(ISequentialOutStream *out, const void *data, size_t size, HRESULT ifNothing) {
  HRESULT hr = WriteFull(out, data, static_cast<UInt32>(size), nullptr);
  if (hr == kS_FALSE) RaiseOleSysError(ifNothing);
  CheckOk(hr);
}

void WriteAll(ISequentialOutStream *out, std::string_view bytes, HRESULT ifNothing = kE_FAIL) {
  WriteAll(out, bytes.data(), bytes.size(), ifNothing);
}

void SeekTo(IInStream *stream, UInt64 offset) {
  CheckOk(stream->Seek(static_cast<Int64>(offset), kSeekSet, nullptr));
}

// The whole of a staged stream, which must hold `length` bytes: one byte more is enough to
// tell that it holds more.
void CopyStaged(Tkav7zTempStream *staged, UInt64 length, Byte *buffer,
                Tkav7zOverlappedHashOutStream *out) {
  SeekTo(staged, 0);
  UInt64 copied = 0;
  CheckOk(out->CopyFrom(buffer, kPharBufferSize, nullptr, staged, length + 1, &copied));
  if (copied != length) RaiseOleSysError(kE_FAIL);
}

UInt64 StreamEnd(IInStream *stream) {
  UInt64 end = 0;
  CheckOk(stream->Seek(0, kSeekEnd, &end));
  return end;
}

bool IsLineEnd(Byte b) { return b == 0x0A || b == 0x0D; }
}  // namespace

bool ManifestLengthNeedsPadding(const std::string &stubTail, UInt32 length) {
  // PHP's own writer pads on these, whatever the stub's end looks like.
  if (IsLineEnd(static_cast<Byte>(length))) return true;
  std::string bytes = stubTail;
  AppendUi32(bytes, length);
  UInt32 terminator = 0;
  UInt32 stubLength = 0;
  if (FindStubEnd(reinterpret_cast<const Byte *>(bytes.data()), bytes.size(), terminator,
                  stubLength) != kStubFound)
    return false;
  return stubLength > stubTail.size();
}

TPharWriter::TPharWriter(Tkav7zPharArchive &archive, ISequentialOutStream *out,
                         Tkav7zUpdateCallback &callback)
    : Archive(archive), Out(out), Callback(callback) {}

TPharWriter::~TPharWriter() {
  if (QueueRelease.joinable()) QueueRelease.join();
}

void Tkav7zPharArchive::WriteArchive(ISequentialOutStream *out, UInt32 count,
                                     Tkav7zUpdateCallback &callback) {
  TPharWriter writer(*this, out, callback);
  writer.Write(count);
}

// Entries keep whole seconds since 1970: the host compares file times at that precision, so
// that an unchanged file is not taken for a newer one.
void Tkav7zPharArchive::DoGetFileTimeType(UInt32 *type) { *type = kUnixFileTimeType; }

void TPharWriter::Write(UInt32 count) {
  const std::wstring &keyFile = Archive.Options().KeyFile;
  if (Archive.IsOpen() && Archive.IsReadOnly(!keyFile.empty()))
    RaiseOleSysError(kReadOnlyArchiveRefusal);
  // The key, its password and the options that go with them are refused before the host is
  // asked for anything else.
  const UInt32 keyType = KeySignatureType(Archive);
  if (keyType != 0) {
    SigningKey.Load(keyFile, *FindSignatureType(keyType), Callback);
    CheckKeyPair();
  }
  Progress = std::make_unique<Tkav7zProgress>(static_cast<IProgress *>(Callback.GetCallback()));

  Plan = TPharPlanner(Archive, Callback, *Progress).Make(count, keyType);
  Header = Plan.Header;
  Written.reserve(Plan.Items.size());
  for (const TPharPlannedItem &item : Plan.Items)
    Written.push_back({false, item.Size, item.PackSize, item.CRC,
                       item.Flags & kPharCompressionMask, 0});

  ManifestTemp = new Tkav7zTempStream(kManifestBlockSize);
  DataTemp = new Tkav7zTempStream(kDataBlockSize);

  // A digest hasher without a digest object reports no digest size and would leave
  // whatever the buffer held as the signature.
  const TPharSignatureKind *kind = FindSignatureType(Plan.SignatureType);
  SignatureHasher = CreateSignatureHasher(Plan.SignatureType, &Archive.GetCodecs());
  if (!kind || !SignatureHasher || SignatureHasher->GetDigestSize() != kind->DigestSize)
    RaiseOleSysError(kE_FAIL);
  SignatureHasher->Init();
  ArchiveOut = new Tkav7zOverlappedHashOutStream(SignatureHasher.Get(), Out);
  // One whose Init found no hash object would sign the archive with zeros.
  if (!HasherCanHash(SignatureHasher.Get())) RaiseOleSysError(kE_FAIL);

  CheckOk(Progress->AddTotalBytes(0, true));
  Buffer = Archive.WorkBuffer();

  WriteStub(ArchiveOut.Get());
  WriteEntryData(DataTemp.Get());
  WriteManifest(ManifestTemp.Get());
  CopyManifest(ArchiveOut.Get());
  CopyEntryData(ArchiveOut.Get());
  ArchiveOut.Reset();

  CheckOk(Progress->Flush());
  WriteTrailer();
}

// An archive with a key file beside it (or a pinned key) is signed again only with that
// key's private half: any other key would sign what PHP then refuses, or sign over the
// published key. Without a key file the private key is taken as it is.
void TPharWriter::CheckKeyPair() const {
  if (!Archive.IsOpen()) return;
  const TPharOpenedArchive &opened = Archive.OpenedArchive();
  if (opened.NeighbourKeyPresent) SigningKey.CheckPairsWith(opened.NeighbourKeyInfo);
  if (!Archive.Options().PinnedKeyFile.empty()) SigningKey.CheckPairsWith(opened.PinnedKeyInfo);
}

Tkav7zPharFile TPharWriter::Record(size_t index) const {
  Tkav7zPharFile record = Plan.Items[index];
  const TPharWrittenEntry &written = Written[index];
  record.Size = written.Size;
  record.PackSize = written.PackSize;
  record.CRC = written.CRC;
  record.Flags = (record.Flags & ~kPharCompressionMask) | written.Compression;
  return record;
}

const TPharPlannedItem *TPharWriter::StubSupplier() const {
  for (const TPharPlannedItem &item : Plan.Items)
    if (item.IsStub) return &item;
  return nullptr;
}

void TPharWriter::CopyOldData(const Tkav7zPharFile &item, Tkav7zOverlappedHashOutStream *out) {
  CopyOldRange(item.Offset, item.PackSize, out);
}

void TPharWriter::CopyOldRange(UInt64 offset, UInt64 length,
                               Tkav7zOverlappedHashOutStream *out) {
  TkavRef<Tkav7zRangeInStream> in = MakeRef<Tkav7zRangeInStream>(Archive.GetSource(), offset, length);
  UInt64 copied = 0;
  CheckOk(out->CopyFrom(Buffer, kPharBufferSize, Progress.get(), in.Get(), length, &copied));
  if (copied != length) RaiseOleSysError(kE_FAIL);
}

void TPharWriter::RememberOldStubTail(const Tkav7zPharFile &stub) {
  UInt32 size = static_cast<UInt32>(std::min<UInt64>(stub.PackSize, kPharStubEndMaxSize));
  Byte tail[kPharStubEndMaxSize];
  UInt32 read = 0;
  HRESULT hr = Archive.GetSource()->ReadAt(stub.Offset + stub.PackSize - size, tail, size, &read);
  if (hr == kS_FALSE) RaiseOleSysError(kE_FAIL);
  CheckOk(hr);
  StubTail.assign(reinterpret_cast<const char *>(tail), read);
}

void TPharWriter::WriteStub(Tkav7zOverlappedHashOutStream *out) {
  const TPharPlannedItem *stub = StubSupplier();
  if (stub == nullptr) {
    WriteAll(out, DefaultStub);
    StubTail.assign(DefaultStub.substr(DefaultStub.size() - kPharStubEndMaxSize));
    return;
  }
  // Old item 0 is the old stub, copied as it was.
  if (stub->UpdateIndex == -1 && stub->ArchiveIndex == 0) {
    CopyOldData(*stub, out);
    RememberOldStubTail(*stub);
    Callback.ReportCopied(0);
    return;
  }

  // The host's file holds an entry's bytes: copied up to the first terminator, which gets the
  // full suffix; anything after it would be read as the manifest.
  TkavRef<ISequentialInStream> in;
  HRESULT got = Callback.GetItemStream(static_cast<UInt32>(stub->UpdateIndex), in.Out());
  if (got != kS_OK) RaiseOleSysError(got);
  if (!in) RaiseOleSysError(kE_FAIL);
  CopyStubUpToTerminator(in.Get(), ~UInt64{0}, false, out);
  Callback.SetItemStreamDone();
}

// Through the work buffer in pieces that overlap as the stub search needs, so that a stub
// of any size costs no more memory than a small one. The pieces before the one that holds
// the terminator are staged, so that a stub without one is refused before the output gets a
// byte. A stub that the reader could not list (its size is a 32-bit field) is refused.
void TPharWriter::CopyStubUpToTerminator(ISequentialInStream *in, UInt64 size, bool oldEntry,
                                         Tkav7zOverlappedHashOutStream *out) {
  TPharInput input(in, Buffer, kPharBufferSize, size);
  // An old entry that ends early is a damaged archive, a host file that does is done.
  auto checkInput = [&] {
    CheckOk(input.Failure());
    if (oldEntry && input.EndedShort()) RaiseOleSysError(kE_FAIL);
  };
  input.Start();
  checkInput();
  TkavRef<Tkav7zTempStream> staged;
  UInt32 terminator = 0;
  UInt32 stubEnd = 0;
  const bool found = SearchStub(input, terminator, stubEnd, [&](const Byte *data, UInt32 done) {
    checkInput();
    if (input.Position() + done > 0xFFFFFFFFu) RaiseOleSysError(platform::kFileTooLargeError);
    if (!staged) staged = new Tkav7zTempStream(kManifestBlockSize);
    WriteAll(staged.Get(), data, done, kE_FAIL);
    return true;
  });
  checkInput();
  if (!found) RaiseOleSysError(kStubWithoutTerminatorRefusal);
  const UInt64 before = input.Position();
  if (before + terminator + StubTerminator.size() > 0xFFFFFFFFu) RaiseOleSysError(platform::kFileTooLargeError);
  if (staged) {
    // The search is over, so the work buffer may serve the copy once the rest is staged.
    WriteAll(staged.Get(), input.Data(), terminator, kE_FAIL);
    CopyStaged(staged.Get(), before + terminator, Buffer, out);
  } else {
    WriteAll(out, input.Data(), terminator, kE_FAIL);
  }
  WriteAll(out, StubTerminator);
  StubTail.assign(StubTerminator);
  CheckOk(Progress->AddCompleted(before + terminator + StubTerminator.size()));
}

void TPharWriter::WriteEntryData(ISequentialOutStream *out) {
  UInt32 entryCount = 0;
  const TPharCompression &compression = Archive.Options().Compression;
  for (const size_t i : DataOrder()) {
    const TPharPlannedItem &item = Plan.Items[i];
    TPharWrittenEntry &written = Written[i];
    if (item.IsStub) continue;
    // Kept data goes from the old archive straight to the output in the final pass.
    if (item.UpdateIndex == -1) {
      ++entryCount;
      continue;
    }
    if (item.IsDirectory) {
      ++entryCount;
      continue;
    }

    if (!CrcHasher) {
      CrcHasher = GetCRC32Hasher(&Archive.GetCodecs());
      CrcInStream = new Tkav7zHashSequentialInStream(CrcHasher.Get(), nullptr);
    }
    TkavRef<ISequentialInStream> in;
    HRESULT got = Callback.GetItemStream(static_cast<UInt32>(item.UpdateIndex), in.Out());
    if (got == kS_FALSE) {
      written.Skipped = true;
      Callback.SetItemStreamDone();
      continue;
    }
    if (got != kS_OK) RaiseOleSysError(got);
    if (!in) RaiseOleSysError(kE_FAIL);

    if (compression.Class() != kPharStore) {
      if (!EncodeQueue)
        EncodeQueue = std::make_unique<TPharEncodeQueue>(Archive.GetCodecs(), compression,
                                                         Progress.get(), out, StagedEnd,
                                                         Buffer, kPharBufferSize);
      EncodeQueue->Add(i, item.Size, in.Get());
      Callback.SetItemStreamDone();
      ++entryCount;
      continue;
    }
    CrcInStream->SetStream(in.Get());
    CrcHasher->Init();
    // One byte past what a 32-bit size holds is enough to refuse the entry; staging more of
    // a stream that never ends would only fill the disk.
    UInt64 copied = 0;
    // An entry read again later only passes through the hasher now.
    TkavRef<Tkav7zSizeSequentialOutStream> discard;
    if (KeepForRereading(i, in.Get()))
      discard = new Tkav7zSizeSequentialOutStream();
    HRESULT hr = CopyStreamCount(Buffer, kPharBufferSize, Progress.get(), CrcInStream.Get(),
                                 discard ? static_cast<ISequentialOutStream *>(discard.Get()) : out,
                                 UInt64{0xFFFFFFFFu} + 1, &copied);
    CrcInStream->SetStream(nullptr);
    CheckOk(hr);
    written.CRC = FinalCRC32(CrcHasher.Get());
    if (copied > 0xFFFFFFFFu) RaiseOleSysError(platform::kFileTooLargeError);
    // What the host delivered counts, not the size it declared.
    written.Size = static_cast<UInt32>(copied);
    written.PackSize = written.Size;
    if (!discard) {
      written.StagedOffset = StagedEnd;
      StagedEnd += copied;
    }
    Callback.SetItemStreamDone();
    ++entryCount;
  }
  if (EncodeQueue) {
    EncodeQueue->Flush();
    StagedEnd = EncodeQueue->OutEnd();
    for (const TPharEncodeQueue::TWritten &done : EncodeQueue->Written())
      Written[done.Index] = done.Entry;
    ReleaseQueueBeside();
  }
  // The host withheld the data of every new entry: the host drops what was written so far.
  if (entryCount == 0) RaiseOleSysError(kNoEntriesRefusal);
  Header.SetEntryCount(entryCount);
  MarkCompressionInHeader();
}

// Joining the queue's workers and giving back its memory (its staging block alone is over
// 100 MiB, whose pages the system takes some tens of milliseconds to free) is done on a
// thread of its own while the final pass runs, which the hashing bounds, not the host's
// thread. Without a thread it is done here.
void TPharWriter::ReleaseQueueBeside() {
  try {
    QueueRelease = std::thread([queue = std::move(EncodeQueue)]() mutable { queue.reset(); });
  } catch (const std::system_error &) {
    // The queue went with the function that could not start.
  }
}

// The order in which the host is asked for new entries' data. Compressed entries go to the
// workers largest first (by the size the host declared), so that the compression does not
// end with one large entry on one core while the others wait; their place in the manifest
// and in the archive stays the host's. Stored entries are copied in the host's order.
std::vector<size_t> TPharWriter::DataOrder() const {
  std::vector<size_t> order(Plan.Items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (Archive.Options().Compression.Class() != kPharStore)
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
      return Plan.Items[a].Size > Plan.Items[b].Size;
    });
  return order;
}

// PHP marks in the global flags which compression classes the entries use. The marks of
// the classes new entries were compressed in are added; those read from an old archive stay
// as they were, so that an update that keeps everything reproduces the archive.
void TPharWriter::MarkCompressionInHeader() {
  UInt32 used = 0;
  for (size_t i = 0; i < Plan.Items.size(); ++i) {
    const TPharPlannedItem &item = Plan.Items[i];
    if (!item.IsStub && !Written[i].Skipped && item.UpdateIndex != -1)
      used |= Written[i].Compression;
  }
  Header.SetGlobalFlags(Header.GlobalFlags() | used);
}

void TPharWriter::WriteManifest(ISequentialOutStream *out) {
  std::string bytes;
  AppendManifestStart(bytes, Header, Plan.Alias, Plan.Metadata);
  WriteAll(out, bytes, kS_FALSE);
  for (size_t i = 0; i < Plan.Items.size(); ++i) {
    if (Plan.Items[i].IsStub || Written[i].Skipped) continue;
    bytes.clear();
    AppendEntryRecord(bytes, Record(i));
    WriteAll(out, bytes);
  }
  PadManifest(out);
}

// Readers find the manifest right after the stub's end, and both PHP's and ours extend that
// end over a line end (ours also over any part of " ?>") that follows; spare bytes at the end
// of the manifest move the length away from such values, as PHP's own writer does.
void TPharWriter::PadManifest(ISequentialOutStream *out) {
  UInt64 length = StreamEnd(ManifestTemp.Get());
  while (length <= kPharMaxManifestSize &&
         ManifestLengthNeedsPadding(StubTail, static_cast<UInt32>(length))) {
    const Byte pad = 0;
    WriteAll(out, &pad, 1, kE_FAIL);
    ++length;
  }
}

void TPharWriter::CopyManifest(Tkav7zOverlappedHashOutStream *out) {
  UInt64 length = StreamEnd(ManifestTemp.Get());
  if (length > kPharMaxManifestSize) RaiseOleSysError(platform::kFileTooLargeError);
  Byte lengthBytes[4];
  SetUi32(lengthBytes, static_cast<UInt32>(length));
  WriteAll(out, lengthBytes, sizeof lengthBytes, kS_FALSE);
  CopyStaged(ManifestTemp.Get(), length, Buffer, out);
}

// The entries in manifest order: kept ones from the old archive, new ones from the staged
// data, which holds them in the order they were done, each at its record's staged offset.
// Neighbours that lie back to back in their source are copied as one run.
void TPharWriter::CopyEntryData(Tkav7zOverlappedHashOutStream *out) {
  const UInt64 length = StreamEnd(DataTemp.Get());
  if (length != StagedEnd) RaiseOleSysError(kE_FAIL);
  UInt64 staged = 0;
  // Staged entries that follow one another in the manifest go in one copy, however they lie
  // in the staged data: a copy per entry would be too short to hash beside it.
  std::vector<Tkav7zRunsInStream::TRun> stagedRuns;
  UInt64 stagedBytes = 0;
  UInt64 oldStart = 0;
  UInt64 oldRun = 0;
  auto copyStaged = [&] {
    if (stagedBytes == 0) return;
    TkavRef<Tkav7zRunsInStream> runs = new Tkav7zRunsInStream(DataTemp.Get(), std::move(stagedRuns));
    stagedRuns.clear();
    UInt64 copied = 0;
    CheckOk(out->CopyFrom(Buffer, kPharBufferSize, nullptr, runs.Get(), stagedBytes, &copied));
    if (copied != stagedBytes) RaiseOleSysError(kE_FAIL);
    staged += copied;
    stagedBytes = 0;
  };
  auto copyOld = [&] {
    if (oldRun == 0) return;
    CopyOldRange(oldStart, oldRun, out);
    oldRun = 0;
  };
  for (size_t i = 0; i < Plan.Items.size(); ++i) {
    const TPharPlannedItem &item = Plan.Items[i];
    const TPharWrittenEntry &written = Written[i];
    if (item.IsStub || written.Skipped) continue;
    if (item.UpdateIndex == -1) Callback.ReportCopied(static_cast<UInt32>(item.ArchiveIndex));
    IInStream *reread = Reread.empty() ? nullptr : Reread[i].Get();
    if (reread != nullptr) {
      copyOld();
      copyStaged();
      CopyReread(written, reread, out);
      continue;
    }
    if (item.UpdateIndex != -1) {
      copyOld();
      if (written.PackSize == 0) continue;
      if (!stagedRuns.empty() &&
          stagedRuns.back().Offset + stagedRuns.back().Size == written.StagedOffset)
        stagedRuns.back().Size += written.PackSize;
      else
        stagedRuns.push_back({written.StagedOffset, written.PackSize});
      stagedBytes += written.PackSize;
      continue;
    }
    copyStaged();
    if (oldRun != 0 && oldStart + oldRun == item.Offset) {
      oldRun += item.PackSize;
    } else {
      copyOld();
      oldStart = item.Offset;
      oldRun = item.PackSize;
    }
  }
  copyOld();
  copyStaged();
  // Every staged byte belongs to exactly one entry.
  if (staged != length) RaiseOleSysError(kE_FAIL);
}

// Staging a large entry costs a write to the temporary file and a read back; reading the
// host's file again (from the system's cache, as a rule) costs only the read. The number of
// host streams held open at once stays bounded.
bool TPharWriter::KeepForRereading(size_t index, ISequentialInStream *in) {
  if (Plan.Items[index].Size < kRereadMinSize || RereadCount >= kMaxRereadStreams) return false;
  TkavRef<IInStream> seekable;
  if (in->QueryInterface(IInStream::iid, reinterpret_cast<void **>(seekable.Out())) < 0 ||
      !seekable)
    return false;
  if (Reread.empty()) Reread.resize(Plan.Items.size());
  Reread[index] = seekable;
  ++RereadCount;
  return true;
}

// The second reading must give the bytes of the first: a file that changed in between would
// otherwise be written under the size and CRC of its old content.
void TPharWriter::CopyReread(const TPharWrittenEntry &entry, IInStream *in,
                             Tkav7zOverlappedHashOutStream *out) {
  CheckOk(in->Seek(0, kSeekSet, nullptr));
  CrcInStream->SetStream(in);
  CrcHasher->Init();
  UInt64 copied = 0;
  HRESULT hr = out->CopyFrom(Buffer, kPharBufferSize, nullptr, CrcInStream.Get(),
                             static_cast<UInt64>(entry.Size) + 1, &copied);
  CrcInStream->SetStream(nullptr);
  CheckOk(hr);
  if (copied != entry.Size || FinalCRC32(CrcHasher.Get()) != entry.CRC)
    RaiseOleSysError(kFileChanged);
}

// A digest kind stores the digest; a key kind its signature of the digest and the
// signature's length.
void TPharWriter::WriteTrailer() {
  const TPharSignatureKind &kind = *FindSignatureType(Plan.SignatureType);
  SignatureHasher->Final(Buffer);
  if (kind.Signing == TPharSigning::kPrivateKey) {
    const std::vector<Byte> signature = SigningKey.Sign(kind, Buffer);
    WriteAll(Out, signature.data(), signature.size(), kE_FAIL);
    Byte length[4];
    SetUi32(length, static_cast<UInt32>(signature.size()));
    WriteAll(Out, length, sizeof length, kE_FAIL);
  } else {
    WriteAll(Out, Buffer, kind.DigestSize, kE_FAIL);
  }
  Byte trailer[kPharTrailerSize];
  SetUi32(trailer, Plan.SignatureType);
  SetUi32(trailer + 4, kPharSignatureMagic);
  WriteAll(Out, trailer, sizeof trailer, kE_FAIL);
}
