// Extraction, test and item streams. Each stored entry is copied through the work buffer
// into a chain of streams (progress, byte count, CRC-32) that ends in the host's stream, and
// is checked against its size and, except for the stub, its CRC. A compressed entry goes
// through the host's decoder (PharDecode.h) into the CRC-32 stream and the host's stream;
// its progress moves with the compressed bytes read, so the total counts those. Directory
// entries have no data and are reported as they are, whatever their flags say.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "archive/TestOutStream.h"
#include "hashing/HasherSearch.h"
#include "phar/format/PharDirectory.h"
#include "phar/handler/PharArchive.h"
#include "phar/read/PharDecode.h"
#include "phar/read/PharDecodeAhead.h"
#include "utils/Errors.h"
#include "utils/HashStreams.h"
#include "utils/Progress.h"
#include "utils/ProgressStreams.h"
#include "utils/RangeInStream.h"
#include "utils/StreamUtils.h"
#include "utils/TempStream.h"

namespace {
// The bytes of the archive that extracting the item reads, which its progress counts.
UInt64 ReadSize(const Tkav7zPharFile &item) noexcept {
  return item.IsCompressed() ? item.PackSize : item.Size;
}

// Workers for decoding ahead: one per processor, within reason; with one processor there is
// nothing to win.
unsigned DecodeAheadThreads() noexcept {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::min(processors, 32u);
}
}  // namespace

class TPharExtractor {
 public:
  TPharExtractor(Tkav7zPharArchive &archive, bool testMode, IArchiveExtractCallback *callback)
      : Archive(archive),
        TestMode(testMode),
        Callback(callback),
        Progress(static_cast<IProgress *>(callback)),
        ApiVersion(archive.OpenedArchive().Header.ApiVersion()) {}

  void Run(const UInt32 *indices, UInt32 count) {
    const bool all = count == kAllItems;
    Indices = all ? nullptr : indices;
    Positions = all ? static_cast<UInt32>(Archive.GetItemCount()) : count;
    CheckHResult(Progress.SetTotalBytes(TotalSize(indices, count)));
    // A forward stream is read to its end from here on: its producer's pace then overlaps
    // with the writing of what came.
    if (Archive.Sequential() && !Archive.SequentialEnded())
      Archive.GetSource()->ForwardSource()->ReadAhead();
    for (Position = 0; Position < Positions; ++Position) {
      DecodeAhead();
      ExtractItem(IndexAt(Position));
    }
    ReleaseStreams();
    // What only the end of a forward stream tells, its signature above all, is known once
    // every entry has passed.
    if (Archive.Sequential() && !Archive.SequentialEnded()) ReportEnd(Archive.FinishSequential());
    CheckHResult(Progress.Flush());
  }

 private:
  // The host reads the archive's errors once, after the open: what the end of a forward
  // stream shows is a result of the extraction that belongs to no item, which fails it (a
  // signature that does not match a CRC error, as it is for a file; a stream cut short an
  // unexpected end; any other damage a data error). Its text stays in the archive's error.
  void ReportEnd(UInt16 errorFlags) {
    if (errorFlags == 0) return;
    Int32 result = OperationResult::kDataError;
    if (errorFlags & (1u << kErrorFlagBitUnexpectedEnd))
      result = OperationResult::kUnexpectedEnd;
    else if (errorFlags & (1u << kErrorFlagBitCrcError))
      result = OperationResult::kCRCError;
    TkavRef<IArchiveExtractCallbackMessage2> message;
    if (TkavRef<IArchiveExtractCallback>(Callback).QueryTo(message) == kS_OK && message) {
      CheckHResult(message->ReportExtractResult(ExtractEventIndexType::kNoIndex, 0, result));
      return;
    }
    // A host without the interface hears of it as a failure of the whole call.
    RaiseOleSysError(kE_FAIL);
  }

  UInt64 TotalSize(const UInt32 *indices, UInt32 count) const {
    UInt64 total = 0;
    if (count == kAllItems) {
      for (Int32 i = 0; i < Archive.GetItemCount(); ++i)
        total += ReadSize(Archive.GetItems()[static_cast<size_t>(i)]);
      return total;
    }
    for (UInt32 i = 0; i < count; ++i) {
      CheckArgument(indices[i] < static_cast<UInt32>(Archive.GetItemCount()));
      total += ReadSize(Archive.GetItems()[indices[i]]);
    }
    return total;
  }

  UInt32 IndexAt(UInt32 position) const noexcept {
    return Indices == nullptr ? position : Indices[position];
  }

  bool DecodesAhead(UInt32 index) {
    const Tkav7zPharFile &item = Archive.GetItems()[index];
    return index != 0 && item.IsCompressed() && !IsPharDirectoryEntry(item, ApiVersion) &&
           Decoder(item.Flags) != nullptr && !Archive.OpenedArchive().IsIncomplete(item);
  }

  // Reads the compressed bytes of the coming entries and queues them for the workers, in
  // order, as long as the budget has room.
  void DecodeAhead() {
    if (AheadThreads <= 1) return;
    // A forward stream is read once, in order, on the host's thread: only a run of small
    // compressed entries, whose bytes are read when they are queued, decodes ahead; the
    // queue stops before any other entry, which is read in its turn.
    const bool inOrder = Archive.Sequential();
    // The current entry too: then its decoding and the next ones' start at once.
    NextAhead = std::max(NextAhead, Position);
    while (NextAhead < Positions) {
      const UInt32 position = NextAhead;
      const UInt32 index = IndexAt(position);
      const Tkav7zPharFile &item = Archive.GetItems()[index];
      if (!DecodesAhead(index) || (inOrder && !TPharDecodeAhead::Small(item.PackSize, item.Size))) {
        if (inOrder) return;
        ++NextAhead;
        continue;
      }
      // A test checks a large entry on its worker, its bytes unkept (should the host want
      // them after all, the entry is decoded again in its turn); an extraction stages the
      // pieces of the entries not yet the host's on disk.
      if (!Ahead)
        Ahead = std::make_unique<TPharDecodeAhead>(
            &Archive.GetCodecs(), AheadThreads, Archive.GetSource(), nullptr,
            TestMode ? TPharDecodeAhead::TLarge::kChecked : TPharDecodeAhead::TLarge::kStaged);
      if (!Ahead->Fits(item.PackSize, item.Size, PharDecoderSlot(item.Flags))) return;
      ++NextAhead;
      Ahead->Submit(position, PharDecoderSlot(item.Flags), PharDecoderMethod(item.Flags),
                    item.Offset, item.PackSize, item.Size);
    }
  }

  // The decoded entry of the current position, when it was decoded ahead.
  bool TakeDecodedAhead(TPharDecodeAhead::TResult &result) {
    if (!Ahead || !Ahead->Has(Position)) return false;
    result = Ahead->Take();
    return true;
  }

  void ExtractItem(UInt32 index) {
    const Tkav7zPharFile &item = Archive.GetItems()[index];
    // Asked for an output stream, the host makes the file at once: an entry that cannot be
    // extracted is only reported, so that no empty file takes its place on disk.
    // So is one whose data a damaged archive does not hold whole.
    const bool incomplete = Archive.OpenedArchive().IsIncomplete(item);
    // A forward stream keeps no more of a stub than its first MiB, read before the manifest.
    const bool unavailable = index == 0 && Archive.Sequential() &&
                             !Archive.GetSource()->ForwardSource()->Kept(item.Size);
    if (incomplete || unavailable || (!TestMode && !IsExtractable(item))) {
      TkavRef<ISequentialOutStream> none;
      CheckHResult(Callback->GetStream(index, none.Out(), AskMode::kSkip));
      none.Reset();
      CheckHResult(Callback->PrepareOperation(AskMode::kSkip));
      CheckHResult(Progress.AddCompleted(ReadSize(item)));
      CheckHResult(Callback->SetOperationResult(
          incomplete    ? Archive.OpenedArchive().DamagedItemResult
          : unavailable ? OperationResult::kUnavailable
                        : OperationResult::kUnsupportedMethod));
      return;
    }
    TkavRef<ISequentialOutStream> stream;
    const HRESULT got =
        CheckHResult(Callback->GetStream(index, stream.Out(), TestMode ? AskMode::kTest
                                                                       : AskMode::kExtract));
    Int32 mode;
    bool dropped = false;  // the bytes go to no stream of the host's
    if (got != kS_OK) {
      stream.Reset();
      mode = AskMode::kSkip;
    } else if (TestMode) {
      // The host hands out no stream in test mode, unless it wants the data (to hash it);
      // without one the data is still checked: from the open's pass over it where that
      // read it, else read here into a stream that drops it.
      mode = AskMode::kTest;
      if (!stream) {
        const Int32 passed = PassedResult(index, item);
        if (passed >= 0) {
          CheckHResult(Callback->PrepareOperation(mode));
          CheckHResult(Progress.AddCompleted(ReadSize(item)));
          CheckHResult(Callback->SetOperationResult(passed));
          return;
        }
        stream = MakeRef<Tkav7zTestSequentialOutStream, ISequentialOutStream>();
        dropped = true;
      }
    } else {
      mode = stream ? AskMode::kExtract : AskMode::kSkip;
    }
    CheckHResult(Callback->PrepareOperation(mode));

    Int32 result = OperationResult::kOK;
    if (stream) {
      result = CopyItemData(index, item, stream.Get(), dropped);
    } else {
      TPharDecodeAhead::TResult unused;
      if (TakeDecodedAhead(unused) && unused.Large()) Ahead->Finish(true);
      CheckHResult(Progress.AddCompleted(ReadSize(item)));
    }
    stream.Reset();
    CheckHResult(Callback->SetOperationResult(result));
  }

  // The result of the open's pass over the item's data, or -1 where it has none.
  Int32 PassedResult(UInt32 index, const Tkav7zPharFile &item) const {
    using TCheck = TPharOpenedArchive::TDataCheck;
    if (index >= Archive.OpenedArchive().PassedData.size() || IsPharDirectoryEntry(item, ApiVersion)) return -1;
    switch (Archive.OpenedArchive().PassedData[index]) {
      case TCheck::kIntact: return OperationResult::kOK;
      case TCheck::kCrcDiffers: return OperationResult::kCRCError;
      default: return -1;
    }
  }

  // Whether the entry's data can be delivered: every entry but a compressed one whose
  // compression is unknown or that the host has no decoder for.
  bool IsExtractable(const Tkav7zPharFile &item) {
    return IsPharDirectoryEntry(item, ApiVersion) || !item.IsCompressed() ||
           Decoder(item.Flags) != nullptr;
  }

  Int32 CopyItemData(UInt32 index, const Tkav7zPharFile &item, ISequentialOutStream *stream,
                     bool dropped) {
    if (IsPharDirectoryEntry(item, ApiVersion)) return OperationResult::kOK;
    if (item.IsCompressed()) return DecodeItemData(item, stream, dropped);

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
      // From a forward stream no more than the entry's own bytes: the next entry's follow.
      const UInt64 readable =
          Archive.Sequential() ? std::min<UInt64>(item.Size, item.PackSize) : item.Size;
      TkavRef<ISequentialInStream> in = ArchiveWindow(item.Offset, readable);
      UInt64 copied = 0;
      const HRESULT hr = CopyStreamCount(buffer, kPharBufferSize, nullptr, in.Get(),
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
    if (result == OperationResult::kOK && index != 0 && FinalCRC32(Crc.Get()) != item.CRC)
      result = OperationResult::kCRCError;
    return result;
  }

  Int32 DecodeItemData(const Tkav7zPharFile &item, ISequentialOutStream *stream, bool dropped) {
    ICompressCoder *decoder = Decoder(item.Flags);
    if (decoder == nullptr) {
      CheckHResult(Progress.AddCompleted(item.PackSize));
      return OperationResult::kUnsupportedMethod;
    }
    TPharDecodeAhead::TResult ahead;
    bool taken = TakeDecodedAhead(ahead);
    if (taken && ahead.Checking != nullptr) {
      if (dropped) return CheckedResult(item, ahead);
      // The host wants the bytes, which the check does not keep: decoded in its turn.
      Ahead->Finish(true);
      taken = false;
    }
    if (!Crc) Crc = GetCRC32Hasher(&Archive.GetCodecs());
    Crc->Init();
    TkavRef<ISequentialOutStream> target =
        MakeRef<Tkav7zHashSequentialOutStream, ISequentialOutStream>(Crc.Get(), stream);
    Int32 result;
    if (taken && ahead.Pieces != nullptr) {
      // Decoded in pieces on a worker: each reaches the host as it comes, and the progress
      // moves by the compressed bytes read for it.
      UInt64 reported = 0;
      Tkav7zPiecePipe::TPiece piece;
      while (ahead.Pieces->Take(piece)) {
        UInt32 written = 0;
        CheckOk(WriteFull(target.Get(), piece.Data, piece.Length, &written));
        CheckHResult(Progress.AddCompleted(piece.Mark - reported));
        reported = piece.Mark;
      }
      const TPharDecodeRun run = Ahead->Finish().Run;
      result = PharDecodeResult(run, item.PackSize, item.Size);
      CheckHResult(Progress.AddCompleted(run.Delivered - reported));
    } else if (taken) {
      result = PharDecodeResult(ahead.Run, item.PackSize, item.Size);
      // What came out reaches the host also before a data error, as in a decode here, and
      // in pieces, so that the progress (through which a cancel comes) moves between them.
      const UInt64 total = ahead.Length;
      UInt64 done = 0, reported = 0;
      while (done < total) {
        const UInt32 piece = static_cast<UInt32>(std::min<UInt64>(total - done, kPharBufferSize));
        UInt32 written = 0;
        CheckOk(WriteFull(target.Get(), ahead.Data + done, piece, &written));
        done += piece;
        const UInt64 share = ahead.Run.Delivered * done / total;
        CheckHResult(Progress.AddCompleted(share - reported));
        reported = share;
      }
      CheckHResult(Progress.AddCompleted(ahead.Run.Delivered - reported));
      Ahead->Release();
    } else {
      TkavRef<ISequentialInStream> in = ArchiveWindow(item.Offset, item.PackSize);
      result = DecodePharEntry(decoder, in.Get(), item.PackSize, target.Get(), item.Size, &Progress);
    }
    if (result == OperationResult::kOK && FinalCRC32(Crc.Get()) != item.CRC)
      result = OperationResult::kCRCError;
    return result;
  }

  // A large entry checked on its worker: the progress follows the worker's reads while the
  // host waits (through it a cancel comes), then the result is the run's and the CRC's.
  Int32 CheckedResult(const Tkav7zPharFile &item, const TPharDecodeAhead::TResult &ahead) {
    UInt64 reported = 0;
    while (!Ahead->Checked(std::chrono::milliseconds(Tkav7zProgress::ReportInterval / 2))) {
      const UInt64 read = ahead.Checking->load(std::memory_order_relaxed);
      CheckHResult(Progress.AddCompleted(read - reported));
      reported = read;
    }
    const TPharDecodeAhead::TResult checked = Ahead->Finish();
    Int32 result = PharDecodeResult(checked.Run, item.PackSize, item.Size);
    CheckHResult(Progress.AddCompleted(checked.Run.Delivered - reported));
    if (result == OperationResult::kOK && checked.Crc != item.CRC)
      result = OperationResult::kCRCError;
    return result;
  }

  // The archive's bytes [offset, offset + size), each read a read at its place in the
  // archive source: workers decoding ahead read the same stream meanwhile.
  TkavRef<ISequentialInStream> ArchiveWindow(UInt64 offset, UInt64 size) {
    return MakeRef<Tkav7zRangeInStream, ISequentialInStream>(Archive.GetSource(), offset, size);
  }

  // The host's decoder for the entry's compression, looked up once per call; null when the
  // host has none (or the compression is not one the format knows).
  ICompressCoder *Decoder(UInt32 flags) {
    const UInt64 method = PharDecoderMethod(flags);
    if (method == 0) return nullptr;
    const int slot = PharDecoderSlot(flags);
    if (!DecoderLooked[slot]) {
      Decoders[slot] = FindDecoder(&Archive.GetCodecs(), method);
      DecoderLooked[slot] = true;
    }
    return Decoders[slot].Get();
  }

  void ReleaseStreams() noexcept {
    Ahead.reset();
    if (ProgressStream) ProgressStream->SetStream(nullptr);
    ProgressStream.Reset();
    Counter.Reset();
    Crc.Reset();
    for (TkavRef<ICompressCoder> &decoder : Decoders) decoder.Reset();
  }

  Tkav7zPharArchive &Archive;
  bool TestMode;
  IArchiveExtractCallback *Callback;
  Tkav7zProgress Progress;
  UInt16 ApiVersion;
  TkavRef<IHasher> Crc;
  TkavRef<Tkav7zSizeSequentialOutStream> Counter;
  TkavRef<Tkav7zProgressSequentialOutStream> ProgressStream;
  TkavRef<ICompressCoder> Decoders[kPharDecoderSlots];
  bool DecoderLooked[kPharDecoderSlots] = {};

  // The request, and the decoding ahead of it.
  const UInt32 *Indices = nullptr;  // null: every item in order
  UInt32 Positions = 0;
  UInt32 Position = 0;
  UInt32 NextAhead = 0;
  const unsigned AheadThreads = DecodeAheadThreads();
  std::unique_ptr<TPharDecodeAhead> Ahead;
};

void Tkav7zPharArchive::DoExtract(const UInt32 *indices, UInt32 count, bool testMode,
                                  IArchiveExtractCallback *callback) {
  struct TExtracting {
    bool &Flag;
    explicit TExtracting(bool &flag) : Flag(flag) { Flag = true; }
    ~TExtracting() { Flag = false; }
  } extracting(Extracting);
  TPharExtractor(*this, testMode, callback).Run(indices, count);
}

// A compressed entry is decoded whole into a temporary stream (memory up to its block,
// then a delete-on-close file), so that what the host gets is seekable, as a stored entry's
// stream is, and an archive kept inside opens. Only an entry that decodes to exactly its
// size and CRC is handed out.
void Tkav7zPharArchive::GetDecodedStream(const Tkav7zPharFile &item,
                                         ISequentialInStream **stream) {
  TkavRef<ICompressCoder> decoder = FindDecoder(&GetCodecs(), PharDecoderMethod(item.Flags));
  if (!decoder) return;
  TkavRef<Tkav7zTempStream> temp = MakeRef<Tkav7zTempStream>(0);
  TkavRef<IHasher> crc = GetCRC32Hasher(&GetCodecs());
  crc->Init();
  TkavRef<ISequentialOutStream> target = MakeRef<Tkav7zHashSequentialOutStream, ISequentialOutStream>(
      crc.Get(), static_cast<IOutStream *>(temp.Get()));
  // Read through a window, as every reader of the archive's stream is while a stream handed
  // out earlier or an extraction may read it too.
  TkavRef<Tkav7zRangeInStream> packed =
      MakeRef<Tkav7zRangeInStream>(Source, item.Offset, item.PackSize);
  const Int32 decoded =
      DecodePharEntry(decoder.Get(), packed.Get(), item.PackSize, target.Get(), item.Size, nullptr);
  packed.Reset();
  if (decoded != OperationResult::kOK || FinalCRC32(crc.Get()) != item.CRC) return;
  CheckOk(temp->Seek(0, kSeekSet, nullptr));
  TkavRef<ISequentialInStream> result;
  CheckOk(TkavRef<IInStream>(static_cast<IInStream *>(temp.Get())).QueryTo(result));
  *stream = result.Detach();
}

// A stored entry is handed out as a window over the archive's stream, read as the host reads
// it, so that its size costs no memory. The window never reaches past what the file holds at
// the entry's offset: an entry cut short by the end of the file streams what is there, as
// extraction copies it.
void Tkav7zPharArchive::DoGetStream(UInt32 index, ISequentialInStream **stream) {
  // A forward stream is read only by Extract, in order.
  if (Sequential()) return;
  const Tkav7zPharFile &item = Items[index];
  if (item.Size == 0 || Opened.IsIncomplete(item)) return;
  if (item.IsCompressed()) return GetDecodedStream(item, stream);
  UInt64 fileSize = 0;
  CheckOk(Source->Size(fileSize));
  if (item.Offset >= fileSize) return;
  const UInt64 size = std::min<UInt64>(item.Size, fileSize - item.Offset);
  TkavRef<ISequentialInStream> window =
      MakeRef<Tkav7zRangeInStream, ISequentialInStream>(Source, item.Offset, size);
  *stream = window.Detach();
}
