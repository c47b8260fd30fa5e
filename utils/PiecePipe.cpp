#include "utils/PiecePipe.h"

#include <cstring>

void Tkav7zPieceCount::Add(UInt64 bytes) noexcept {
  const UInt64 held = Held += bytes;
  UInt64 peak = Peak.load();
  while (held > peak && !Peak.compare_exchange_weak(peak, held)) {
  }
}

Tkav7zPiecePipe::Tkav7zPiecePipe(size_t pieces, UInt32 pieceSize, Tkav7zPieceCount *count)
    : PieceCount(pieces > 0 ? pieces : 1), PieceSize(pieceSize > 0 ? pieceSize : 1), Count(count) {}

Tkav7zPiecePipe::~Tkav7zPiecePipe() {
  if (Count != nullptr) Count->Remove(UInt64{PieceSize} * Pieces.size());
}

Tkav7zPiecePipe::TBuffer *Tkav7zPiecePipe::FreePiece(std::unique_lock<std::mutex> &guard) {
  for (;;) {
    if (Cancelled) return nullptr;
    if (!Free.empty()) {
      TBuffer *piece = Free.front();
      Free.pop_front();
      return piece;
    }
    if (Pieces.size() < PieceCount) {
      auto piece = std::make_unique<TBuffer>();
      piece->Data.reset(new Byte[PieceSize]);
      if (Count != nullptr) Count->Add(PieceSize);
      Pieces.push_back(std::move(piece));
      return Pieces.back().get();
    }
    Changed.wait(guard);
  }
}

bool Tkav7zPiecePipe::Write(const void *data, size_t size, UInt64 mark) {
  const Byte *bytes = static_cast<const Byte *>(data);
  while (size > 0) {
    if (Filling == nullptr) {
      std::unique_lock<std::mutex> guard(Lock);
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
    if (Filling->Length == PieceSize) {
      {
        std::lock_guard<std::mutex> guard(Lock);
        if (Cancelled) return false;
        Full.push_back(Filling);
      }
      Filling = nullptr;
      Changed.notify_all();
    }
  }
  std::lock_guard<std::mutex> guard(Lock);
  return !Cancelled;
}

void Tkav7zPiecePipe::Close() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (Filling != nullptr && Filling->Length > 0) Full.push_back(Filling);
    else if (Filling != nullptr) Free.push_back(Filling);
    Filling = nullptr;
    Closed = true;
    // Notified under the lock: once the reader sees the end it may destroy the pipe.
    Changed.notify_all();
  }
}

bool Tkav7zPiecePipe::Take(TPiece &piece) {
  std::unique_lock<std::mutex> guard(Lock);
  if (Reading != nullptr) {
    Free.push_back(Reading);
    Reading = nullptr;
    Changed.notify_all();
  }
  Changed.wait(guard, [this] { return !Full.empty() || Closed || Cancelled; });
  if (Full.empty()) return false;
  Reading = Full.front();
  Full.pop_front();
  Changed.notify_all();
  piece.Data = Reading->Data.get();
  piece.Length = Reading->Length;
  piece.Mark = Reading->Mark;
  return true;
}

void Tkav7zPiecePipe::Give() {
  std::lock_guard<std::mutex> guard(Lock);
  if (Reading == nullptr) return;
  Free.push_back(Reading);
  Reading = nullptr;
  Changed.notify_all();
}

void Tkav7zPiecePipe::Cancel() {
  std::lock_guard<std::mutex> guard(Lock);
  Cancelled = true;
  Changed.notify_all();
}

size_t Tkav7zPiecePipe::Made() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Pieces.size();
}
