/*
 * The worker pool twice over: reads (GET, HEAD, OPTIONS) on one lane,
 * every request that may write on another, each with its own threads and
 * bounded queue. A write waiting on a store another writer holds keeps a
 * writer, never a reader, so reads always find a free worker.
 *
 * A write that waited for a writer longer than the patience is answered
 * 503 at once instead of being run: every writer was held that long (by
 * a held store), and the store's own wait would come on top of it.
 */
#ifndef RP_HOST_HTTP_WORKERLANES_H
#define RP_HOST_HTTP_WORKERLANES_H

#include <chrono>
#include <functional>
#include <string>

#include "host/http/HttpServer.h"
#include "host/http/WorkerPool.h"

namespace http {

// Whether a request of this method may change anything.
bool mayWrite(const std::string& method);

class WorkerLanes {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // Reads on limits.workers threads, writes on limits.writers, each lane
  // queueing limits.maxQueued.
  explicit WorkerLanes(const ServerLimits& limits, Now now = Clock::now);
  WorkerLanes(const WorkerLanes&) = delete;
  WorkerLanes& operator=(const WorkerLanes&) = delete;

  // On the lane of the method; false when that lane's queue is full or
  // the lanes are stopping.
  bool post(const std::string& method, std::function<void()> job);
  // Runs what is queued on both lanes and joins their threads.
  void stop();

  // On a writer thread: the job running now waited past the patience.
  static bool lateWrite();
  // The handler, answering a late write 503 without calling it; `word`,
  // when given, words that 503 as the server's other ones.
  static Handler refusingLateWrites(Handler handler, BusyAnswer word = nullptr);

 private:
  const Clock::duration m_patience;
  const Now m_now;
  WorkerPool m_reads;
  WorkerPool m_writes;
};

}  // namespace http

#endif  // RP_HOST_HTTP_WORKERLANES_H
