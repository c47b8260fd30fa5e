// Decoding ahead of the host. While the host takes one entry, the compressed bytes of the
// next small entries (they follow each other in the file) are read on the calling thread and
// decoded on worker threads into memory; the calling thread hands the results to the host in
// order, so the host's callbacks and streams stay on it. Memory stays bounded: at most
// `inFlight` entries are queued or done and not yet taken, each within kPharDecodeAheadLimit
// compressed and decoded bytes. Larger entries are decoded as a stream on the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "phar/PharDecode.h"

constexpr UInt32 kPharDecodeAheadLimit = 0x100000;

class TPharDecodeAhead {
 public:
  struct TResult {
    TPharDecodeRun Run;
    std::vector<Byte> Data;   // the decoded bytes, at most the entry's Size
    std::exception_ptr Failure;  // what the run raised (out of memory)
    TkavRef<ICompressCoder> Decoder;  // back to the caller for the next entry
  };

  TPharDecodeAhead(unsigned threads, size_t inFlight) : Threads(threads), InFlight(inFlight) {}
  ~TPharDecodeAhead();
  TPharDecodeAhead(const TPharDecodeAhead &) = delete;
  TPharDecodeAhead &operator=(const TPharDecodeAhead &) = delete;

  bool Full() const noexcept { return Jobs.size() >= InFlight; }
  bool Has(size_t key) const noexcept { return Jobs.count(key) != 0; }
  // Queues the decoding of `packed` (what could be read of the entry's packSize bytes) into
  // at most `size` bytes. The decoder is used by one worker alone until the job is taken.
  void Submit(size_t key, TkavRef<ICompressCoder> decoder, std::vector<Byte> packed,
              UInt64 packSize, UInt32 size);
  // Waits for the job of `key` (which must exist) and hands over its result.
  TResult Take(size_t key);

 private:
  struct TJob {
    TkavRef<ICompressCoder> Decoder;
    std::vector<Byte> Packed;
    UInt64 PackSize = 0;
    UInt32 Size = 0;
    bool Done = false;
    TResult Result;
  };

  void Work();
  static void Decode(TJob &job);

  unsigned Threads;
  size_t InFlight;
  std::vector<std::thread> Workers;
  std::mutex Lock;
  std::condition_variable Queued, Finished;
  std::deque<TJob *> Queue;
  std::map<size_t, std::unique_ptr<TJob>> Jobs;  // touched by the calling thread only
  bool Stopping = false;
};
