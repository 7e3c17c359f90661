/*
 * The host's one feed of setting changes: after every request that may
 * have changed something, and whenever a file of the state folder changes
 * (`rp-host set`, the control tool, any writer of the store), it reads the
 * eight, lets the announcer compare them with the ones last sent, and
 * writes the Event to every open stream (Redfish's and the page's) and
 * hands it to every listener (subscriptions). A heartbeat comment goes to
 * every stream every few seconds, so dead ones are noticed and dropped.
 * One thread watches and beats; streams cost no thread.
 */
#ifndef RP_HOST_APP_CHANGEFEED_H
#define RP_HOST_APP_CHANGEFEED_H

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/UniqueFd.h"
#include "host/http/HttpMessage.h"
#include "host/redfish/Events.h"
#include "host/state/EventIds.h"

class ChangeFeed {
 public:
  // Reads the eight now (names that could not be read left out).
  using Reader = std::function<redfish::SettingValues()>;
  // Receives each announced Event, on the thread that found the change.
  using Listener = std::function<void(const nlohmann::json& event)>;

  // `watchFolder`: the state folder; files named in `ignored` (the users
  // file, the audit trail) change nothing that is announced. Writes to the
  // folder are read once the folder has been quiet for `settle`, so the
  // several writes of one request make one Event.
  ChangeFeed(const redfish::ServiceConfig& config, Reader reader, std::string watchFolder,
             std::vector<std::string> ignored,
             std::chrono::milliseconds heartbeat = std::chrono::seconds(5),
             std::chrono::milliseconds settle = std::chrono::milliseconds(30));
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Reads the values announcing starts from and starts the thread.
  bool start(std::string& error);
  // Ends the thread and every stream. Idempotent.
  void stop();

  // Before start().
  void addListener(Listener listener);

  // Something may have changed: read, compare, announce.
  void check();

  // Numbers `event` (see ChangeAnnouncer::announceEvent) and sends it to
  // every stream and listener, as an announced change is. False before
  // start().
  bool submit(const nlohmann::json& event);

  // Whether the stream's caller may still listen, asked at every heartbeat
  // (the user removed, demoted or the session ended: the stream ends).
  using StillAllowed = std::function<bool()>;

  // Who a stream is for, for the limits: its session (or Basic user) and
  // the listener it came through; empty: not counted.
  struct StreamOwner {
    StreamOwner(std::string session_ = "", std::string listener_ = "", std::string user_ = "",
                std::string filterText_ = "")
        : session(std::move(session_)),
          listener(std::move(listener_)),
          user(std::move(user_)),
          filterText(std::move(filterText_)) {}
    std::string session;
    std::string listener;
    std::string user;        // who opened it, shown with the stream
    std::string filterText;  // its $filter as given; empty: none
  };
  // An open stream as the Subscriptions collection shows it.
  struct StreamListing {
    std::string id;  // "SSE-N", never reused while the feed runs
    std::string user;
    std::string filterText;
    std::shared_ptr<const redfish::EventFilter> filter;  // null: none
  };
  // Open streams at most, per session and per listener.
  struct StreamLimits {
    size_t perSession = 4;
    size_t perListener = 64;
  };
  void setStreamLimits(const StreamLimits& limits) { m_limits = limits; }

  // A new stream, given what it missed after `lastEventId` (-1: nothing);
  // null when its session or its listener has as many as it may (the
  // caller answers 503). With a `filter`, only the records of each Event
  // that pass it.
  std::shared_ptr<http::ResponseStream> openStream(
      long long lastEventId, StillAllowed stillAllowed = nullptr,
      const StreamOwner& owner = StreamOwner(),
      std::shared_ptr<const redfish::EventFilter> filter = nullptr);
  size_t openStreams();
  // The streams open now (those whose client left are not).
  std::vector<StreamListing> listStreams();
  // Ends the stream of that id; false when there is none open.
  bool endStream(const std::string& id);

 private:
  void run();
  void broadcast(const std::string& text);
  void endDisallowed();
  bool relevant(const std::string& name) const;

  const redfish::ServiceConfig m_config;
  Reader m_reader;
  const std::string m_watchFolder;
  const std::vector<std::string> m_ignored;
  const std::chrono::milliseconds m_heartbeat;
  const std::chrono::milliseconds m_settle;
  std::vector<Listener> m_listeners;

  std::mutex m_checkMutex;              // one read-and-compare at a time
  std::unique_ptr<KeptEventIds> m_ids;  // kept in the folder: unique across restarts
  std::unique_ptr<redfish::ChangeAnnouncer> m_announcer;

  std::mutex m_streamsMutex;
  struct OpenStream {
    std::string id;
    std::shared_ptr<http::ResponseStream> stream;
    StillAllowed stillAllowed;
    StreamOwner owner;
    std::shared_ptr<const redfish::EventFilter> filter;
  };
  StreamLimits m_limits;
  // With m_streamsMutex held.
  bool mayOpen(const StreamOwner& owner) const;
  std::vector<OpenStream> m_streams;
  long long m_nextStreamId = 1;

  UniqueFd m_inotify;
  UniqueFd m_wakeRead;
  UniqueFd m_wakeWrite;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
};

#endif  // RP_HOST_APP_CHANGEFEED_H
