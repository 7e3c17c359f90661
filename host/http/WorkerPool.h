/*
 * A few threads that run the HTTP handler, fed from a bounded queue, so
 * the event threads never wait on the plug-in or a password hash.
 */
#ifndef RP_HOST_HTTP_WORKERPOOL_H
#define RP_HOST_HTTP_WORKERPOOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace http {

class WorkerPool {
 public:
  WorkerPool(unsigned threads, size_t maxQueued);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs what is queued, then joins the threads.
  ~WorkerPool();

  // False when the queue is full or the pool is stopping.
  bool post(std::function<void()> job);
  // Runs the jobs queued so far and joins the threads; post fails after.
  void stop();

 private:
  void run();

  const size_t m_maxQueued;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace http

#endif  // RP_HOST_HTTP_WORKERPOOL_H
