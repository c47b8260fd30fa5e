// Bytes passed from one thread to another in pieces of a fixed size, in order, through a
// fixed number of pieces: the writer (a worker decoding an entry) waits while every piece is
// full, the reader (the thread that talks to the host) waits while none is. What the pipe
// holds stays within its pieces whatever passes through it; the pieces are made as the
// writer first needs them and live as long as the pipe.
//
// Cancel, from the reader's side (the reader stops reading: an abort, a failure, the entry
// skipped), wakes a writer that waits and fails its writes from then on, so that it stops.
// A shared counter, when given, follows the bytes that the pieces of every pipe hold
// together, and the most they ever held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "interfaces/Host.h"

// Bytes held by the pieces of several pipes, now and at the most.
struct Tkav7zPieceCount {
  std::atomic<UInt64> Held{0};
  std::atomic<UInt64> Peak{0};

  void Add(UInt64 bytes) noexcept;
  void Remove(UInt64 bytes) noexcept { Held -= bytes; }
};

class Tkav7zPiecePipe {
 public:
  struct TPiece {
    const Byte *Data = nullptr;
    UInt32 Length = 0;
    UInt64 Mark = 0;  // what the writer gave with the last bytes of the piece
  };

  Tkav7zPiecePipe(size_t pieces, UInt32 pieceSize, Tkav7zPieceCount *count = nullptr);
  ~Tkav7zPiecePipe();
  Tkav7zPiecePipe(const Tkav7zPiecePipe &) = delete;
  Tkav7zPiecePipe &operator=(const Tkav7zPiecePipe &) = delete;

  // The writer's side. Write appends `size` bytes, waiting for a free piece whenever the one
  // it fills is full; `mark` goes with the piece that the last of them land in (the
  // compressed bytes read so far, for the reader's progress). False once cancelled: then
  // some of the bytes may have been taken and none will be read.
  bool Write(const void *data, size_t size, UInt64 mark);
  // No more bytes: the piece being filled goes to the reader, and the reader learns the
  // end once it has taken every piece. The writer's last use of the pipe.
  void Close();

  // The reader's side. Take waits for the next piece and hands it over, or returns false
  // once the writer has closed and every piece was taken; the piece stays the reader's
  // until Give or the next Take.
  bool Take(TPiece &piece);
  void Give();
  void Cancel();

  // The pieces made so far (never more than the number given).
  size_t Made() const;

 private:
  struct TBuffer {
    std::unique_ptr<Byte[]> Data;
    UInt32 Length = 0;
    UInt64 Mark = 0;
  };

  // Under Lock: a piece for the writer to fill, made or freed; null once cancelled.
  TBuffer *FreePiece(std::unique_lock<std::mutex> &guard);

  const size_t PieceCount;
  const UInt32 PieceSize;
  Tkav7zPieceCount *Count;

  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::unique_ptr<TBuffer>> Pieces;  // every piece made
  std::deque<TBuffer *> Free, Full;
  TBuffer *Filling = nullptr;  // the writer's
  TBuffer *Reading = nullptr;  // the reader's
  bool Closed = false;
  bool Cancelled = false;
};
