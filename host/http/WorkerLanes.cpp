/*
 * Sorts jobs into two pools by method and times how long each write sat queued. The verdict
 * travels to the handler through a thread-local flag, so refusingLateWrites works only when the
 * handler runs inside the posted job, on the same thread.
 */
#include "host/http/WorkerLanes.h"

#include <utility>

namespace http {

namespace {

thread_local bool t_lateWrite = false;

// Retry-After of a late write: about one more wait of the store.
const char kLateRetrySeconds[] = "3";

}  // namespace

// Unknown methods count as writes.
bool mayWrite(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

WorkerLanes::WorkerLanes(const ServerLimits& limits, Now now)
    : m_patience(std::chrono::seconds(limits.writePatienceSeconds)),
      m_now(std::move(now)),
      m_reads(limits.workers, limits.maxQueued),
      m_writes(limits.writers, limits.maxQueued) {}

bool WorkerLanes::post(const std::string& method, std::function<void()> job) {
  if (!mayWrite(method))
    return m_reads.post(std::move(job));
  const Clock::time_point queued = m_now();
  return m_writes.post([this, queued, job = std::move(job)] {
    // Strictly longer: with a patience of 5 s, a wait of exactly 5 s still runs.
    t_lateWrite = m_now() - queued > m_patience;
    job();
    // Writer threads are reused, so the flag must not reach the next job.
    t_lateWrite = false;
  });
}

void WorkerLanes::stop() {
  m_writes.stop();
  m_reads.stop();
}

bool WorkerLanes::lateWrite() {
  return t_lateWrite;
}

Handler WorkerLanes::refusingLateWrites(Handler handler, BusyAnswer word) {
  return [handler = std::move(handler), word = std::move(word)](const Request& request) {
    if (!lateWrite())
      return handler(request);
    Response response;
    response.status = 503;
    response.setBody("{\"error\":\"the server is busy with other changes; try again\"}",
                     "application/json");
    response.setHeader("Retry-After", kLateRetrySeconds);
    if (word)
      word(request, response);
    return response;
  };
}

}  // namespace http
