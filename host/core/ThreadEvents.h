/*
 * The names of the store events delivered on this thread while an object
 * of this class lives: a set request of one session runs while other
 * sessions' requests run on other threads, and only its own events may
 * count for its outcome. One subscription for the process (subscribe()
 * before serving, unsubscribe() after).
 */
#ifndef RP_HOST_CORE_THREADEVENTS_H
#define RP_HOST_CORE_THREADEVENTS_H

#include <string>
#include <vector>

class ThreadEvents {
 public:
  ThreadEvents();
  ThreadEvents(const ThreadEvents&) = delete;
  ThreadEvents& operator=(const ThreadEvents&) = delete;
  ~ThreadEvents();

  const std::vector<std::string>& names() const { return m_names; }

  static void subscribe();
  static void unsubscribe();

 private:
  std::vector<std::string> m_names;
  std::vector<std::string>* m_outer;
};

#endif  // RP_HOST_CORE_THREADEVENTS_H
