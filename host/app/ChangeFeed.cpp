/*
 * Watches the state folder through inotify and sends each setting change to the open event streams
 * and the listeners. start() loads the event ids, takes the first values and starts the thread in
 * run(), which waits on the folder and a wake pipe, lets a burst settle and calls check(); callers
 * may also use check() or submit() from their own threads. An announced record goes through
 * broadcast() to the streams under m_streamsMutex, then as JSON to the listeners with that lock
 * released. Listeners are added before start(), and stop() joins the thread before it ends the
 * streams.
 */
#include "host/app/ChangeFeed.h"

#include "host/base/Timestamp.h"
#include "host/state/StateDir.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// How long the feed rests after reading the folder's events.
constexpr long kCoalesceMs = 10;

// Rounded up, so that poll() does not return just short of the deadline and spin: 0.4 ms left
// gives 1. A time already past gives 0, because a negative timeout would make poll() wait without
// end.
int waitMs(std::chrono::steady_clock::duration left) {
  return static_cast<int>(
      std::max<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0));
}

// The JSON of a record "id: N\ndata: {...}\n\n".
nlohmann::json eventOf(const std::string& record) {
  const size_t start = record.find("data: ");
  if (start == std::string::npos)
    return nullptr;
  // For "id: 7\ndata: {}\n\n", start is 6 and end 14, so the two characters from 12 on are parsed.
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw.
  const size_t end = record.find('\n', start);
  return nlohmann::json::parse(record.substr(start + 6, end - start - 6), nullptr, false);
}

}  // namespace

ChangeFeed::ChangeFeed(const redfish::ServiceConfig& config, Reader reader, std::string watchFolder,
                       std::vector<std::string> ignored, std::chrono::milliseconds heartbeat,
                       std::chrono::milliseconds settle)
    : m_config(config),
      m_reader(std::move(reader)),
      m_watchFolder(std::move(watchFolder)),
      m_ignored(std::move(ignored)),
      m_heartbeat(heartbeat),
      m_settle(settle) {}

ChangeFeed::~ChangeFeed() {
  stop();
}

void ChangeFeed::addListener(Listener listener) {
  m_listeners.push_back(std::move(listener));
}

bool ChangeFeed::start(std::string& error) {
  m_ids.reset(new KeptEventIds(m_watchFolder + "/" + statefile::kEventIds));
  if (!m_ids->load(error))
    return false;
  // The id source is asked through `this` whenever an event is numbered, so m_ids has to be loaded
  // before the announcer is made and has to outlive it; the member order in the class sees to the
  // latter.
  m_announcer.reset(
      new redfish::ChangeAnnouncer(m_config, m_reader(), 64, [this] { return m_ids->next(); }));
  // Non-blocking, because run() reads until nothing is left and would otherwise hang in the last
  // read().
  m_inotify.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (m_inotify.get() < 0 ||
      inotify_add_watch(m_inotify.get(), m_watchFolder.c_str(),
                        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
    error = "cannot watch " + m_watchFolder + ": " + std::strerror(errno);
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  m_wakeRead.reset(fds[0]);
  m_wakeWrite.reset(fds[1]);
  m_thread = std::thread([this] { run(); });
  return true;
}

void ChangeFeed::stop() {
  // Not joinable means never started or already joined, which is what lets stop() run twice. The
  // flag is set before the byte is written, so the woken thread finds it.
  if (m_thread.joinable()) {
    m_stopping = true;
    const char byte = 1;
    if (write(m_wakeWrite.get(), &byte, 1) < 0) {
      // The thread also ends at its next heartbeat.
    }
    m_thread.join();
  }
  std::lock_guard<std::mutex> lock(m_streamsMutex);
  for (const OpenStream& open : m_streams)
    open.stream->end();
  m_streams.clear();
}

bool ChangeFeed::relevant(const std::string& name) const {
  // Our own ids are kept beside what we watch.
  if (name.empty() || name.compare(0, std::strlen(statefile::kEventIds), statefile::kEventIds) == 0)
    return false;
  // Names match by their beginning, so an ignored "a" also hides "a.tmp" and "a-journal".
  for (const std::string& ignored : m_ignored) {
    if (name.compare(0, ignored.size(), ignored) == 0)
      return false;
  }
  // SQLite's shared-memory index changes on reads too.
  const std::string shm = "-shm";
  return !(name.size() > shm.size() &&
           name.compare(name.size() - shm.size(), shm.size(), shm) == 0);
}

void ChangeFeed::run() {
  auto nextBeat = std::chrono::steady_clock::now() + m_heartbeat;
  // A burst of writes (a set request writes several keys, not always at
  // once) is one check, made when the folder has been quiet for m_settle;
  // a heartbeat falling due in between does not cut it short.
  bool pending = false;
  auto lastWrite = std::chrono::steady_clock::now();
  while (!m_stopping) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextBeat) {
      // Before the lock is taken, because endDisallowed() locks the same non-recursive mutex
      // itself.
      endDisallowed();
      std::lock_guard<std::mutex> lock(m_streamsMutex);
      broadcast(redfish::sseHeartbeat());
      nextBeat = now + m_heartbeat;
    }
    if (pending && now - lastWrite >= m_settle) {
      pending = false;
      check();
      continue;
    }
    int timeout = waitMs(nextBeat - now);
    // The earlier deadline wins: with the default 30 ms settle time, a last write 10 ms ago and a
    // heartbeat due in 3000 ms, the wait is 20 ms.
    if (pending)
      timeout = std::min(timeout, waitMs(lastWrite + m_settle - now));
    struct pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR)
      break;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      alignas(struct inotify_event) char buffer[4096];
      for (;;) {
        const ssize_t n = read(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0)
          break;
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
          // An overflow carries no name and means events were lost, so it counts as a change of
          // any file.
          if ((event->len > 0 && relevant(event->name)) || (event->mask & IN_Q_OVERFLOW) != 0) {
            pending = true;
            lastWrite = std::chrono::steady_clock::now();
          }
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
      }
      // The plug-in's console lines land in serve.log here, dozens per
      // request: resting a moment lets the kernel merge their events into
      // one, instead of a wake-up per line. Far below the settle time, and
      // a stop still ends the rest at once.
      struct pollfd wake = {m_wakeRead.get(), POLLIN, 0};
      // Only the pipe is watched here. Its byte is never read, so once stop() has written it,
      // every later poll of the pipe returns at once too.
      poll(&wake, 1, static_cast<int>(kCoalesceMs));
    }
  }
}

void ChangeFeed::check() {
  // Held until the listeners have returned, so a slower, older read cannot be announced after a
  // newer one. A listener must not call check() itself, as it would lock this mutex again.
  std::lock_guard<std::mutex> checkLock(m_checkMutex);
  if (!m_announcer)
    return;
  redfish::SettingValues now;
  try {
    now = m_reader();
  } catch (const std::exception& e) {
    // What was asked is done; only its announcement fails.
    std::fprintf(stderr, "rp-host: reading the settings for the event stream: %s\n", e.what());
    return;
  }
  std::string record;
  {
    // Numbering and sending share one lock with the replay in openStream(), so a stream being
    // opened cannot miss a record between the replay and the live feed, or get it twice.
    std::lock_guard<std::mutex> lock(m_streamsMutex);
    record = m_announcer->announce(now, utcSecondsNow());
    if (!record.empty())
      broadcast(record);
  }
  if (record.empty() || m_listeners.empty())
    return;
  const nlohmann::json event = eventOf(record);
  for (const Listener& listener : m_listeners)
    listener(event);
}

bool ChangeFeed::submit(const nlohmann::json& event) {
  std::string record;
  {
    std::lock_guard<std::mutex> lock(m_streamsMutex);
    if (!m_announcer)
      return false;
    record = m_announcer->announceEvent(event);
    broadcast(record);
  }
  const nlohmann::json numbered = eventOf(record);
  for (const Listener& listener : m_listeners)
    listener(numbered);
  return true;
}

// With m_streamsMutex held.
void ChangeFeed::broadcast(const std::string& text) {
  auto gone = std::remove_if(m_streams.begin(), m_streams.end(), [&text](const OpenStream& open) {
    if (!open.filter)
      return !open.stream->write(text);
    const std::string passed = redfish::filteredRecord(*open.filter, text);
    return !passed.empty() && !open.stream->write(passed);
  });
  m_streams.erase(gone, m_streams.end());
}

// The checks read the users file: not under the lock announcements take.
void ChangeFeed::endDisallowed() {
  std::vector<OpenStream> checked;
  {
    std::lock_guard<std::mutex> lock(m_streamsMutex);
    for (const OpenStream& open : m_streams) {
      if (open.stillAllowed)
        checked.push_back(open);
    }
  }
  // Asked on copies with the lock released; the shared pointers keep each stream alive even if it
  // leaves the list meanwhile.
  for (const OpenStream& open : checked) {
    if (!open.stillAllowed())
      open.stream->end();
  }
}

bool ChangeFeed::mayOpen(const StreamOwner& owner) const {
  size_t ofSession = 0;
  size_t ofListener = 0;
  for (const OpenStream& open : m_streams) {
    // One the client left is gone, whether or not a write has found out.
    if (open.stream->ended())
      continue;
    if (!owner.session.empty() && open.owner.session == owner.session)
      ++ofSession;
    if (!owner.listener.empty() && open.owner.listener == owner.listener)
      ++ofListener;
  }
  // Strictly below, as the new stream is not counted yet: with the default of 4 per session, three
  // open ones allow a fourth, and four refuse a fifth.
  return ofSession < m_limits.perSession && ofListener < m_limits.perListener;
}

std::shared_ptr<http::ResponseStream> ChangeFeed::openStream(
    long long lastEventId, StillAllowed stillAllowed, const StreamOwner& owner,
    std::shared_ptr<const redfish::EventFilter> filter) {
  auto stream = std::make_shared<http::ResponseStream>();
  std::lock_guard<std::mutex> lock(m_streamsMutex);
  // Checked under the lock that stop() clears the list with, so no stream is added after that and
  // left open.
  if (m_stopping) {
    stream->end();
    return stream;
  }
  if (!mayOpen(owner))
    return nullptr;
  if (lastEventId >= 0 && m_announcer) {
    std::vector<std::string> missed;
    m_announcer->since(lastEventId, missed);
    for (const std::string& record : missed) {
      const std::string passed = filter ? redfish::filteredRecord(*filter, record) : record;
      if (!passed.empty())
        stream->write(passed);
    }
  }
  // Sent at once, so the client knows the stream is open.
  stream->write(redfish::sseHeartbeat());
  m_streams.push_back(OpenStream{"SSE-" + std::to_string(m_nextStreamId++), stream,
                                 std::move(stillAllowed), owner, std::move(filter)});
  return stream;
}

size_t ChangeFeed::openStreams() {
  std::lock_guard<std::mutex> lock(m_streamsMutex);
  return m_streams.size();
}

std::vector<ChangeFeed::StreamListing> ChangeFeed::listStreams() {
  std::lock_guard<std::mutex> lock(m_streamsMutex);
  std::vector<StreamListing> open;
  for (const OpenStream& stream : m_streams) {
    if (!stream.stream->ended())
      open.push_back({stream.id, stream.owner.user, stream.owner.filterText, stream.filter});
  }
  return open;
}

bool ChangeFeed::endStream(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_streamsMutex);
  for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
    if (it->id == id && !it->stream->ended()) {
      it->stream->end();
      m_streams.erase(it);
      return true;
    }
  }
  return false;
}
