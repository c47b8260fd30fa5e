// Jobs that run on worker threads and come back, in the order they were queued (or, for work
// whose results may be used in any order, as they finish), to the one thread that queues
// them: the thread that talks to the host, whose callbacks and streams stay on it. Decoding
// ahead of an extraction and compressing new entries both run on it, and it answers in one
// place what both need:
//   - memory: each job gets the bytes it asks for from one block of the budget's size, kept
//     until its result is taken and used (Fits says whether one more may come; a job larger
//     than the whole budget never fits, so the caller does that work itself). Jobs are
//     taken in the order they came, so the block serves them as a ring. One block, made
//     once, keeps what the process holds at the budget: many blocks of every size, freed on
//     other threads than made them, leave the allocator holding far more;
//   - the number of jobs in flight, for what each holds besides those bytes;
//   - a failure in a job: it is raised on the calling thread when the job is taken, in the
//     job's turn, as if the job had run there;
//   - a thread that cannot start: the workers that did start do all the work; with none at
//     all, each job runs on the calling thread as it is queued (so also with one thread);
//   - cancellation: destroying the queue (a failure or an abort unwinding the caller) drops
//     the jobs no worker has begun and waits for the running ones, whose results go unseen.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "interfaces/Host.h"

template <class TResult>
class Tkav7zOrderedWorkers {
 public:
  // Fills one job's result. `worker`, below Threads(), tells which worker runs it, so that
  // the caller can keep per worker what no two jobs may use at once (a coder).
  // `memory` holds the bytes the job asked for (null when none).
  using TWork = std::function<void(TResult &result, unsigned worker, Byte *memory)>;
  // Prepares a job's result and memory on the calling thread, before any worker sees it.
  using TFill = std::function<void(TResult &result, Byte *memory)>;
  // Starts a thread that runs `body`; raises std::system_error when the system gives none.
  using TStarter = std::function<std::thread(std::function<void()> body)>;

  Tkav7zOrderedWorkers(unsigned threads, UInt64 budget, size_t maxJobs,
                       TStarter starter = nullptr)
      : ThreadLimit(threads > 1 ? threads : 1),
        Budget(budget),
        MaxJobs(maxJobs > 0 ? maxJobs : 1),
        Starter(starter ? std::move(starter) : TStarter(StartThread)),
        StartFailed(threads <= 1) {}
  ~Tkav7zOrderedWorkers() { Stop(); }
  Tkav7zOrderedWorkers(const Tkav7zOrderedWorkers &) = delete;
  Tkav7zOrderedWorkers &operator=(const Tkav7zOrderedWorkers &) = delete;

  unsigned Threads() const noexcept { return ThreadLimit; }
  // Whether queued jobs run on workers (else each runs on the calling thread as it is
  // queued): starts the first worker when none runs yet. A job that waits for the calling
  // thread is queued only then.
  bool Parallel() {
    if (Workers.empty()) StartWorker();
    return !Workers.empty();
  }
  size_t Count() const noexcept { return Jobs.size(); }
  bool Empty() const noexcept { return Jobs.empty(); }
  // Bytes of the block that jobs (and the result last taken) hold, with any end of the
  // block that the ring skipped.
  UInt64 Held() const noexcept {
    if (!Holding()) return 0;
    return Wrapped ? Budget - Tail + Head : Head - Tail;
  }
  // Whether a job asking for `bytes` may be queued now.
  bool Fits(UInt64 bytes) const noexcept { return Jobs.size() < MaxJobs && Place(bytes) != kNowhere; }

  // Queues a job with `bytes` of memory of its own; only when Fits(bytes). `fill` runs first,
  // here, to put in the result and the memory what the job works on (what it raises leaves
  // nothing queued); then `work` runs on a worker. The memory stays the job's until its
  // result is taken and released.
  void Submit(UInt64 bytes, const TFill &fill, TWork work) {
    StartWorker();
    if (bytes > 0 && !Block) Block.reset(new Byte[Budget]);
    auto job = std::make_unique<TJob>();
    job->Work = std::move(work);
    job->Length = bytes;
    if (bytes > 0) {
      job->Offset = Place(bytes);
      if (job->Offset == kNowhere) throw std::bad_alloc();
      job->Memory = Block.get() + job->Offset;
    }
    if (fill) fill(job->Result, job->Memory);
    TJob *queued = job.get();
    Jobs.push_back(std::move(job));
    if (bytes > 0) {
      if (Holding() && queued->Offset != Head) Wrapped = true;
      if (HeldSpans == 0) Tail = queued->Offset;
      Head = queued->Offset + bytes;
      ++HeldSpans;
    }
    if (Workers.empty()) {
      Run(*queued, 0);
      queued->Done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> guard(Lock);
      Waiting.push_back(queued);
    }
    Queued.notify_one();
  }

  // Whether the oldest job is finished, without waiting for it.
  bool FrontDone() {
    std::lock_guard<std::mutex> guard(Lock);
    return Jobs.front()->Done;
  }

  // Waits up to `wait` for the oldest job to finish; whether it is finished.
  template <class TDuration>
  bool WaitFront(TDuration wait) {
    TJob &front = *Jobs.front();
    std::unique_lock<std::mutex> guard(Lock);
    return Finished.wait_for(guard, wait, [&front] { return front.Done; });
  }

  // Waits for the oldest job and hands over its result, or raises what the job raised. Its
  // memory, which the result may point into, stays the caller's until Release or the next
  // TakeFront.
  TResult TakeFront() {
    Release();
    {
      TJob &front = *Jobs.front();
      std::unique_lock<std::mutex> guard(Lock);
      Finished.wait(guard, [&front] { return front.Done; });
    }
    Taken = std::move(Jobs.front());
    Jobs.pop_front();
    if (Taken->Failure) {
      std::exception_ptr failure = std::move(Taken->Failure);
      Release();
      std::rethrow_exception(failure);
    }
    return std::move(Taken->Result);
  }

  // Whether any job is finished, without waiting for it.
  bool AnyDone() {
    std::lock_guard<std::mutex> guard(Lock);
    for (const std::unique_ptr<TJob> &job : Jobs)
      if (job->Done) return true;
    return false;
  }

  // For work whose results may be used in any order: waits until some job is finished and
  // hands over the oldest finished one, or raises what it raised. Memory of the ring that a
  // job taken out of its turn held comes back only once every job before it is taken too,
  // so such work keeps its memory elsewhere.
  TResult TakeFirstDone() {
    Release();
    typename std::deque<std::unique_ptr<TJob>>::iterator done;
    {
      std::unique_lock<std::mutex> guard(Lock);
      Finished.wait(guard, [this, &done] {
        for (done = Jobs.begin(); done != Jobs.end(); ++done)
          if ((*done)->Done) return true;
        return false;
      });
    }
    Taken = std::move(*done);
    Jobs.erase(done);
    if (Taken->Failure) {
      std::exception_ptr failure = std::move(Taken->Failure);
      Release();
      std::rethrow_exception(failure);
    }
    return std::move(Taken->Result);
  }

  // Gives the memory of the result last taken back to the ring.
  void Release() noexcept {
    if (!Taken) return;
    if (Taken->Length > 0 && --HeldSpans > 0) {
      // The next span held starts the ring now; one at a lower offset ends a wrap.
      for (const std::unique_ptr<TJob> &job : Jobs)
        if (job->Length > 0) {
          if (job->Offset < Tail) Wrapped = false;
          Tail = job->Offset;
          break;
        }
    } else if (HeldSpans == 0) {
      Head = Tail = 0;
      Wrapped = false;
    }
    Taken.reset();
  }

 private:
  static constexpr UInt64 kNowhere = ~UInt64{0};

  struct TJob {
    TWork Work;
    Byte *Memory = nullptr;
    UInt64 Offset = 0;
    UInt64 Length = 0;
    bool Done = false;  // under Lock once a worker may have it
    TResult Result;
    std::exception_ptr Failure;
  };

  bool Holding() const noexcept { return HeldSpans > 0; }

  // Where in the block `bytes` fit now: after the newest span, or from the start of the
  // block when that end is too short and the oldest span lies far enough in.
  UInt64 Place(UInt64 bytes) const noexcept {
    if (bytes == 0) return 0;
    if (bytes > Budget) return kNowhere;
    if (!Holding()) return 0;
    if (Wrapped) return Head + bytes <= Tail ? Head : kNowhere;
    if (bytes <= Budget - Head) return Head;
    return bytes <= Tail ? 0 : kNowhere;
  }

  static std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

  // One more worker while there are fewer than jobs to run and than threads allowed.
  void StartWorker() {
    if (StartFailed || Workers.size() >= ThreadLimit || Workers.size() > Jobs.size()) return;
    const unsigned index = static_cast<unsigned>(Workers.size());
    try {
      Workers.push_back(Starter([this, index] { Work(index); }));
    } catch (const std::system_error &) {
      // A system that gives fewer threads gets the work done with those it gave.
      StartFailed = true;
    }
  }

  void Work(unsigned index) {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
      Queued.wait(guard, [this] { return Stopping || !Waiting.empty(); });
      if (Stopping) return;
      TJob *job = Waiting.front();
      Waiting.pop_front();
      guard.unlock();
      Run(*job, index);
      guard.lock();
      job->Done = true;
      Finished.notify_all();
    }
  }

  static void Run(TJob &job, unsigned worker) noexcept {
    try {
      job.Work(job.Result, worker, job.Memory);
    } catch (...) {
      job.Failure = std::current_exception();
    }
    // What the job held for its run (streams, buffers) goes now, not when it is taken.
    job.Work = nullptr;
  }

  void Stop() noexcept {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Stopping = true;
      Waiting.clear();
    }
    Queued.notify_all();
    for (std::thread &worker : Workers) worker.join();
    Workers.clear();
  }

  const unsigned ThreadLimit;
  const UInt64 Budget;
  const size_t MaxJobs;
  TStarter Starter;
  bool StartFailed;
  std::vector<std::thread> Workers;

  std::mutex Lock;
  std::condition_variable Queued, Finished;
  std::deque<TJob *> Waiting;  // under Lock: queued, no worker has them yet
  bool Stopping = false;       // under Lock

  // The calling thread's: every job not yet taken, in order, the one last taken, and the
  // ring: spans [Tail, Head) are held, or [Tail, end) and [0, Head) once Wrapped.
  std::unique_ptr<Byte[]> Block;
  std::deque<std::unique_ptr<TJob>> Jobs;
  std::unique_ptr<TJob> Taken;
  UInt64 Head = 0;
  UInt64 Tail = 0;
  bool Wrapped = false;
  size_t HeldSpans = 0;
};
