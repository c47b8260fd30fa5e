#include "utils/PiecePipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/OSError.h"

void Tkav7zPiecePool::Raise(std::atomic<UInt64> &peak, UInt64 value) noexcept {
  UInt64 seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

void Tkav7zPiecePool::Add(UInt64 bytes) noexcept {
  const UInt64 held = HeldBytes += bytes;
  Raise(PeakBytes, held);
  Raise(PeakTogetherBytes, held + BesideBytes.load());
}

void Tkav7zPiecePool::Beside(UInt64 bytes) noexcept {
  BesideBytes = bytes;
  Raise(PeakTogetherBytes, HeldBytes.load() + bytes);
}

void Tkav7zPiecePool::Shrink(size_t shared, UInt64 held) {
  std::lock_guard<std::mutex> guard(Lock);
  Limit = std::min(Limit, Stages && shared > 0 ? shared - 1 : shared);
  KeepLimit = std::min(KeepLimit, held);
  while (!Spare.empty() && HeldBytes.load() > KeepLimit) {
    Spare.pop_back();
    Remove(SpareSize);
  }
}

bool Tkav7zPiecePool::MayStage(UInt32 bytes) {
  if (!Stages || StageFailed || bytes > StageLimit - StagedBytes) return false;
  StagedBytes += bytes;
  return true;
}

Byte *Tkav7zPiecePool::ReadBackPiece(UInt32 size) {
  if (ReadBack && ReadBackSize == size) return ReadBack.get();
  if (ReadBack) Remove(ReadBackSize);
  ReadBack.reset();
  if (!Spare.empty() && SpareSize == size) {
    ReadBack = std::move(Spare.back());
    Spare.pop_back();
  } else {
    ReadBack.reset(new Byte[size]);
    Add(size);
  }
  ReadBackSize = size;
  return ReadBack.get();
}

bool Tkav7zPiecePool::Serves(UInt64 number) const {
  if (Lent >= Limit) return false;
  const size_t available = Limit - Lent;
  size_t before = 0;
  for (const UInt64 served : Served) {
    if (served == number) return before == 0 || (Reserve != kOnlyTheEarliest &&
                                                  available > before * Reserve);
    ++before;
  }
  return false;
}

Tkav7zPiecePipe::Tkav7zPiecePipe(size_t pieces, UInt32 pieceSize, Tkav7zPiecePool *pool,
                                 size_t shared)
    : PieceCount(pieces > 0 ? pieces : 1),
      SharedCount(pool != nullptr ? shared : 0),
      PieceSize(pieceSize > 0 ? pieceSize : 1),
      OwnPool(pool != nullptr ? nullptr : new Tkav7zPiecePool()),
      Pool(pool != nullptr ? *pool : *OwnPool) {
  std::lock_guard<std::mutex> guard(Pool.Lock);
  Number = Pool.NextNumber++;
  if (SharedCount > 0) Pool.Served.insert(Number);
  // Room for the most pieces this pipe can hold, so the push_back in MakePiece cannot fail after
  // the bytes are counted.
  Pieces.reserve(PieceCount + SharedCount);
}

Tkav7zPiecePipe::~Tkav7zPiecePipe() {
  File.Close();
  {
    std::lock_guard<std::mutex> guard(Pool.Lock);
    Unserved();
    Pool.Lent -= SharedMade;
    for (std::unique_ptr<TBuffer> &piece : Pieces) Keep(*piece);
    Pool.StagedBytes -= FileSize;
  }
  Pool.Changed.notify_all();
}

void Tkav7zPiecePipe::Unserved() {
  // Needs the pool's lock held. A second erase finds nothing, so Take, Close, Cancel and the
  // destructor can each call this; the wake-up lets the next pipe in Served try.
  if (SharedCount > 0 && Pool.Served.erase(Number) > 0) Pool.Changed.notify_all();
}

Tkav7zPiecePipe::TBuffer *Tkav7zPiecePipe::MakePiece(bool shared) {
  auto piece = std::make_unique<TBuffer>();
  if (!Pool.Spare.empty() && PieceSize == Pool.SpareSize) {
    piece->Data = std::move(Pool.Spare.back());
    Pool.Spare.pop_back();
  } else {
    piece->Data.reset(new Byte[PieceSize]);
    Pool.Add(PieceSize);
  }
  piece->Shared = shared;
  Pieces.push_back(std::move(piece));
  return Pieces.back().get();
}

void Tkav7zPiecePipe::Keep(TBuffer &piece) {
  if (Pool.Spare.empty()) Pool.SpareSize = PieceSize;
  if (PieceSize == Pool.SpareSize && Pool.HeldBytes.load() <= Pool.KeepLimit) {
    try {
      Pool.Spare.push_back(std::move(piece.Data));
      return;
    } catch (const std::bad_alloc &) {
      // Not kept, then: the piece goes.
    }
  }
  piece.Data.reset();
  Pool.Remove(PieceSize);
}

Tkav7zPiecePipe::TBuffer *Tkav7zPiecePipe::TryFreePiece() {
  if (!Free.empty()) {
    TBuffer *piece = Free.front();
    Free.pop_front();
    return piece;
  }
  if (Pieces.size() - SharedMade < PieceCount) return MakePiece(false);
  if (SharedMade < SharedCount && Pool.Serves(Number)) {
    TBuffer *piece = MakePiece(true);
    ++Pool.Lent;
    ++SharedMade;
    return piece;
  }
  return nullptr;
}

Tkav7zPiecePipe::TBuffer *Tkav7zPiecePipe::FreePiece(std::unique_lock<std::mutex> &guard) {
  for (;;) {
    if (Cancelled) return nullptr;
    if (TBuffer *piece = TryFreePiece()) return piece;
    ++Pool.Waiters;
    Pool.Changed.wait(guard);
    --Pool.Waiters;
  }
}

bool Tkav7zPiecePipe::PassFilled() {
  {
    std::lock_guard<std::mutex> guard(Pool.Lock);
    if (Cancelled) return false;
    // Where it may stage, the writer takes its next piece now, while it knows that it
    // would not have to wait for it; else when its next bytes come.
    TBuffer *next = Pool.Stages && !Read ? TryFreePiece() : nullptr;
    const bool stage = Pool.Stages && !Read && next == nullptr && Pool.MayStage(Filling->Length);
    if (!stage) {
      Full.push_back(TChunk{Filling, 0, Filling->Length, Filling->Mark});
      Filling = next;
      if (next != nullptr) next->Length = 0;
      Pool.Changed.notify_all();
      return true;
    }
  }
  // Staged: the piece stays the writer's alone meanwhile, and its bytes are counted already.
  const bool staged = Stage();
  {
    std::lock_guard<std::mutex> guard(Pool.Lock);
    if (staged) {
      const TChunk chunk{nullptr, FileSize, Filling->Length, Filling->Mark};
      FileSize += Filling->Length;
      Filling->Length = 0;
      Pool.StagedPeak = std::max(Pool.StagedPeak, Pool.StagedBytes);
      if (Cancelled) return false;
      Full.push_back(chunk);
    } else {
      Pool.StagedBytes -= Filling->Length;
      Pool.StageFailed = true;
      if (Cancelled) return false;
      // The piece goes to the reader after all, and the next one is waited for.
      Full.push_back(TChunk{Filling, 0, Filling->Length, Filling->Mark});
      Filling = nullptr;
    }
  }
  Pool.Changed.notify_all();
  return true;
}

bool Tkav7zPiecePipe::Stage() noexcept {
  try {
    if (!File.IsOpen()) File.Create();
    return File.WriteAt(FileSize, Filling->Data.get(), Filling->Length) == Filling->Length;
  } catch (...) {
    // A full disk, a temporary folder that is gone: staging ends, nothing else does.
    return false;
  }
}

void Tkav7zPiecePipe::GiveBack(TBuffer *piece) {
  if (!piece->Shared) {
    Free.push_back(piece);
    return;
  }
  // The pool's piece goes back to the pool, for the pipes behind this one.
  auto made = std::find_if(Pieces.begin(), Pieces.end(),
                           [piece](const std::unique_ptr<TBuffer> &p) { return p.get() == piece; });
  Keep(**made);
  Pieces.erase(made);
  --SharedMade;
  --Pool.Lent;
}

bool Tkav7zPiecePipe::Write(const void *data, size_t size, UInt64 mark) {
  const Byte *bytes = static_cast<const Byte *>(data);
  while (size > 0) {
    if (Filling == nullptr) {
      std::unique_lock<std::mutex> guard(Pool.Lock);
      Filling = FreePiece(guard);
      if (Filling == nullptr) return false;
      Filling->Length = 0;
    }
    // The piece being filled is the writer's alone: the copy needs no lock.
    const size_t room = PieceSize - Filling->Length;
    const size_t part = size < room ? size : room;
    std::memcpy(Filling->Data.get() + Filling->Length, bytes, part);
    Filling->Length += static_cast<UInt32>(part);
    Filling->Mark = mark;
    bytes += part;
    size -= part;
    if (Filling->Length == PieceSize && !PassFilled()) return false;
  }
  std::lock_guard<std::mutex> guard(Pool.Lock);
  return !Cancelled;
}

void Tkav7zPiecePipe::Close() {
  std::lock_guard<std::mutex> guard(Pool.Lock);
  if (Filling != nullptr && Filling->Length > 0)
    Full.push_back(TChunk{Filling, 0, Filling->Length, Filling->Mark});
  else if (Filling != nullptr)
    Free.push_back(Filling);
  Filling = nullptr;
  Closed = true;
  Unserved();
  // Notified under the lock: once the reader sees the end it may destroy the pipe.
  Pool.Changed.notify_all();
}

bool Tkav7zPiecePipe::Take(TPiece &piece) {
  std::unique_lock<std::mutex> guard(Pool.Lock);
  if (!Read) {
    // Read from now on: the pool's pieces go to the pipes behind it.
    Read = true;
    Unserved();
  }
  if (Reading != nullptr) {
    GiveBack(Reading);
    Reading = nullptr;
    Pool.Changed.notify_all();
  }
  Pool.Changed.wait(guard, [this] { return !Full.empty() || Closed || Cancelled; });
  if (Full.empty()) return false;
  const TChunk chunk = Full.front();
  Full.pop_front();
  piece.Length = chunk.Length;
  piece.Mark = chunk.Mark;
  if (chunk.Piece != nullptr) {
    Reading = chunk.Piece;
    piece.Data = Reading->Data.get();
    return true;
  }
  // Staged: read back outside the lock (the writer appends to the file meanwhile), into the
  // pool's piece for it, which only the reader uses.
  Byte *data = Pool.ReadBackPiece(PieceSize);
  guard.unlock();
  // A file that gives back less than was written to it: Win32's "reached the end of the file".
  if (File.ReadAt(chunk.Offset, data, chunk.Length) != chunk.Length) throw EOSError(38);
  piece.Data = data;
  return true;
}

void Tkav7zPiecePipe::Give() {
  {
    std::lock_guard<std::mutex> guard(Pool.Lock);
    if (Reading == nullptr) return;
    GiveBack(Reading);
    Reading = nullptr;
  }
  // Readers and writers of all pipes on the pool wait on this one condition, so waking a single
  // thread could pick one that cannot go on.
  Pool.Changed.notify_all();
}

void Tkav7zPiecePipe::Cancel() {
  {
    std::lock_guard<std::mutex> guard(Pool.Lock);
    Cancelled = true;
    Unserved();
  }
  Pool.Changed.notify_all();
}

size_t Tkav7zPiecePipe::Made() const {
  std::lock_guard<std::mutex> guard(Pool.Lock);
  return Pieces.size();
}

UInt64 Tkav7zPiecePipe::StagedSize() const {
  std::lock_guard<std::mutex> guard(Pool.Lock);
  return FileSize;
}

size_t Tkav7zPiecePipe::MadeShared() const {
  std::lock_guard<std::mutex> guard(Pool.Lock);
  return SharedMade;
}
