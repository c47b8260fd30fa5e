// Extraction, test and item streams. The handler moves stored entries only: it never
// decompresses. Each stored entry is copied through the work buffer into a chain of
// streams (progress, byte count, CRC-32) that ends in the host's stream, and is checked
// against its size and, except for the stub, its CRC. Directory entries have no data and
// are reported as they are, whatever their flags say.
#include <algorithm>

#include "archive/TestOutStream.h"
#include "hashing/HasherSearch.h"
#include "phar/PharArchive.h"
#include "phar/PharDirectory.h"
#include "utils/Errors.h"
#include "utils/HashStreams.h"
#include "utils/InStreams.h"
#include "utils/Progress.h"
#include "utils/ProgressStreams.h"
#include "utils/StreamUtils.h"

namespace {
constexpr UInt32 kAllItems = 0xFFFFFFFFu;
}  // namespace

class TPharExtractor {
 public:
  TPharExtractor(Tkav7zPharArchive &archive, bool testMode, IArchiveExtractCallback *callback)
      : Archive(archive),
        TestMode(testMode),
        Callback(callback),
        Progress(static_cast<IProgress *>(callback)),
        ApiVersion(PharApiVersion(archive.Header)) {}

  void Run(const UInt32 *indices, UInt32 count) {
    const bool all = count == kAllItems;
    const UInt32 items = all ? static_cast<UInt32>(Archive.ItemCount) : count;
    CheckHResult(Progress.SetTotalBytes(TotalSize(indices, count)));
    for (UInt32 i = 0; i < items; ++i) ExtractItem(all ? i : indices[i]);
    ReleaseStreams();
    CheckHResult(Progress.Flush());
  }

 private:
  UInt64 TotalSize(const UInt32 *indices, UInt32 count) const {
    UInt64 total = 0;
    if (count == kAllItems) {
      for (Int32 i = 0; i < Archive.ItemCount; ++i)
        total += Archive.Items[static_cast<size_t>(i)].Size;
      return total;
    }
    for (UInt32 i = 0; i < count; ++i) {
      CheckArgument(indices[i] < static_cast<UInt32>(Archive.ItemCount));
      total += Archive.Items[indices[i]].Size;
    }
    return total;
  }

  void ExtractItem(UInt32 index) {
    const Tkav7zPharFile &item = Archive.Items[index];
    // Asked for an output stream, the host makes the file at once: an entry that cannot be
    // extracted is only reported, so that no empty file takes its place on disk.
    if (!TestMode && !IsExtractable(item)) {
      TkavRef<ISequentialOutStream> none;
      CheckHResult(Callback->GetStream(index, none.Out(), AskMode::kSkip));
      none.Reset();
      CheckHResult(Callback->PrepareOperation(AskMode::kSkip));
      CheckHResult(Progress.AddCompleted(item.Size));
      CheckHResult(Callback->SetOperationResult(OperationResult::kUnsupportedMethod));
      return;
    }
    TkavRef<ISequentialOutStream> stream;
    const HRESULT got =
        CheckHResult(Callback->GetStream(index, stream.Out(), TestMode ? AskMode::kTest
                                                                       : AskMode::kExtract));
    Int32 mode;
    if (got != kS_OK) {
      stream.Reset();
      mode = AskMode::kSkip;
    } else if (TestMode) {
      // The host hands out no stream in test mode; the data is still read and checked.
      stream = MakeRef<Tkav7zTestSequentialOutStream, ISequentialOutStream>();
      mode = AskMode::kTest;
    } else {
      mode = stream ? AskMode::kExtract : AskMode::kSkip;
    }
    CheckHResult(Callback->PrepareOperation(mode));

    Int32 result = OperationResult::kOK;
    if (stream) {
      result = CopyItemData(index, item, stream.Get());
    } else {
      CheckHResult(Progress.AddCompleted(item.Size));
    }
    stream.Reset();
    CheckHResult(Callback->SetOperationResult(result));
  }

  // Whether the entry's data can be delivered: every entry but a compressed one.
  bool IsExtractable(const Tkav7zPharFile &item) const {
    return IsPharDirectoryEntry(item, ApiVersion) || !item.IsCompressed();
  }

  Int32 CopyItemData(UInt32 index, const Tkav7zPharFile &item, ISequentialOutStream *stream) {
    if (IsPharDirectoryEntry(item, ApiVersion)) return OperationResult::kOK;
    if (item.IsCompressed()) return OperationResult::kUnsupportedMethod;

    TkavRef<ISequentialOutStream> target(stream);
    if (index != 0) {
      if (!Crc) Crc = GetCRC32Hasher(&Archive.GetCodecs());
      Crc->Init();
      target = MakeRef<Tkav7zHashSequentialOutStream, ISequentialOutStream>(Crc.Get(), stream);
    }
    if (!Counter) Counter = MakeRef<Tkav7zSizeSequentialOutStream>(nullptr);
    Counter->SetStream(target.Get());

    Int32 result = OperationResult::kOK;
    if (item.Size > 0) {
      if (!ProgressStream)
        ProgressStream = MakeRef<Tkav7zProgressSequentialOutStream>(&Progress, Counter.Get());
      ProgressStream->SetStream(Counter.Get());
      Byte *buffer = Archive.WorkBuffer();
      IInStream *in = Archive.GetInStream();
      CheckOk(in->Seek(static_cast<Int64>(item.Offset), 0, nullptr));
      UInt64 copied = 0;
      const HRESULT hr = CopyStreamCount(buffer, kPharBufferSize, nullptr, in,
                                         ProgressStream.Get(), item.Size, &copied);
      CheckOk(hr);
      if (copied < item.Size)
        result = OperationResult::kUnexpectedEnd;
      else if (copied > item.Size)
        result = OperationResult::kDataError;
    }
    if (result == OperationResult::kOK) {
      UInt64 written = 0;
      CheckOk(Counter->GetSize(&written));
      if (written < item.Size)
        result = OperationResult::kUnexpectedEnd;
      else if (written > item.Size)
        result = OperationResult::kDataError;
    }
    Counter->SetStream(nullptr);
    if (result == OperationResult::kOK && index != 0) {
      Byte digest[4];
      Crc->Final(digest);
      const UInt32 crc = static_cast<UInt32>(digest[0]) | (static_cast<UInt32>(digest[1]) << 8) |
                         (static_cast<UInt32>(digest[2]) << 16) |
                         (static_cast<UInt32>(digest[3]) << 24);
      if (crc != item.CRC) result = OperationResult::kCRCError;
    }
    return result;
  }

  void ReleaseStreams() noexcept {
    if (ProgressStream) ProgressStream->SetStream(nullptr);
    ProgressStream.Reset();
    Counter.Reset();
    Crc.Reset();
  }

  Tkav7zPharArchive &Archive;
  bool TestMode;
  IArchiveExtractCallback *Callback;
  Tkav7zProgress Progress;
  UInt16 ApiVersion;
  TkavRef<IHasher> Crc;
  TkavRef<Tkav7zSizeSequentialOutStream> Counter;
  TkavRef<Tkav7zProgressSequentialOutStream> ProgressStream;
};

void Tkav7zPharArchive::DoExtract(const UInt32 *indices, UInt32 count, bool testMode,
                                  IArchiveExtractCallback *callback) {
  TPharExtractor(*this, testMode, callback).Run(indices, count);
}

// The stream holds the whole entry in memory. The block is never larger than what the file
// still holds at the entry's offset, so a hostile size cannot make it allocate more.
void Tkav7zPharArchive::DoGetStream(UInt32 index, ISequentialInStream **stream) {
  const Tkav7zPharFile &item = Items[index];
  if (item.IsCompressed() || item.Size == 0) return;
  IInStream *in = GetInStream();
  UInt64 fileSize = 0;
  CheckOk(in->Seek(0, 2, &fileSize));
  if (item.Offset >= fileSize) return;
  const UInt32 size = static_cast<UInt32>(std::min<UInt64>(item.Size, fileSize - item.Offset));
  Byte *block = new Byte[size];
  try {
    CheckOk(in->Seek(static_cast<Int64>(item.Offset), 0, nullptr));
    UInt32 read = 0;
    CheckHResult(ReadFull(in, block, size, &read));
    if (read == 0) RaiseOleSysError(kS_FALSE);
    TkavRef<Ikav7zFixedMemoryInStream> memory =
        MakeRef<Tkav7zFixedMemoryInStream, Ikav7zFixedMemoryInStream>(block, read, true);
    block = nullptr;
    TkavRef<ISequentialInStream> result;
    CheckOk(memory.QueryTo(result));
    *stream = result.Detach();
  } catch (...) {
    delete[] block;
    throw;
  }
}
