#include "host/redfish/Subscriptions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "host/base/UniqueFd.h"
#include "host/state/StateDir.h"

namespace redfish {

namespace {

typedef std::chrono::steady_clock Clock;

bool parsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// False at the deadline, on an error, or when `stopFd` became readable.
bool waitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
  for (;;) {
    struct pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const int ready = poll(p, 2, remainingMs(deadline));
    if (ready > 0)
      return p[1].revents == 0 && p[0].revents != 0;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

// One POST of `body`; true for a 2xx answer. Given up at once when
// `stopFd` becomes readable.
bool postJson(const HttpDestination& to, const std::string& body, std::chrono::milliseconds timeout,
              int stopFd) {
  const Clock::time_point deadline = Clock::now() + timeout;
  UniqueFd fd(socket(to.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid())
    return false;
  struct sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t length;
  if (to.family == AF_INET) {
    auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(to.port));
    std::memcpy(&in->sin_addr, to.address, 4);
    length = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(to.port));
    std::memcpy(&in6->sin6_addr, to.address, 16);
    length = sizeof *in6;
  }
  if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline, stopFd))
      return false;
    int problem = 0;
    socklen_t size = sizeof problem;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &problem, &size) != 0 || problem != 0)
      return false;
  }
  const std::string request =
      "POST " + to.path + " HTTP/1.1\r\nHost: " + to.hostHeader +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd.get(), POLLOUT, deadline, stopFd))
        return false;
    } else {
      return false;
    }
  }
  // Only the status line counts.
  std::string answer;
  while (answer.find("\r\n") == std::string::npos && answer.size() < 1024) {
    if (!waitFor(fd.get(), POLLIN, deadline, stopFd))
      return false;
    char buffer[512];
    const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  if (answer.compare(0, 7, "HTTP/1.") != 0 || answer.size() < 12 || answer[8] != ' ')
    return false;
  return answer[9] == '2';
}

}  // namespace

bool parseHttpDestination(const std::string& uri, HttpDestination& destination) {
  static const char kScheme[] = "http://";
  if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0)
    return false;
  for (unsigned char c : uri) {
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  const size_t start = sizeof kScheme - 1;
  const size_t slash = uri.find_first_of("/?#", start);
  const std::string authority =
      uri.substr(start, slash == std::string::npos ? slash : slash - start);
  if (slash != std::string::npos) {
    if (uri[slash] != '/')
      return false;
    destination.path = uri.substr(slash);
    if (destination.path.find('#') != std::string::npos)
      return false;
  } else {
    destination.path = "/";
  }
  if (authority.empty() || authority.find('@') != std::string::npos)
    return false;
  std::string host, port;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos)
      return false;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return false;
      port = rest.substr(1);
    }
    destination.family = AF_INET6;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos)
      port = authority.substr(colon + 1);
    destination.family = AF_INET;
  }
  if (inet_pton(destination.family, host.c_str(), destination.address) != 1)
    return false;
  destination.port = 80;
  if (!port.empty() || authority.back() == ':') {
    if (!parsePort(port, destination.port))
      return false;
  }
  destination.hostHeader = authority;
  return true;
}

bool destinationAllowed(const std::vector<std::string>& allowedPrefixes, const std::string& uri) {
  HttpDestination to;
  if (!parseHttpDestination(uri, to))
    return false;
  for (const std::string& prefix : allowedPrefixes) {
    HttpDestination allowed;
    if (!parseHttpDestination(prefix, allowed) || allowed.family != to.family ||
        allowed.port != to.port || std::memcmp(allowed.address, to.address, 16) != 0)
      continue;
    const std::string& base = allowed.path;
    if (to.path.compare(0, base.size(), base) != 0)
      continue;
    // "/events" allows "/events" and "/events/x", not "/eventsx".
    if (base.back() == '/' || to.path.size() == base.size() || to.path[base.size()] == '/' ||
        to.path[base.size()] == '?')
      return true;
  }
  return false;
}

namespace {

std::pair<UniqueFd, UniqueFd> makePipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// The queue and the thread of one subscription.
class Subscriptions::Sender {
 public:
  Sender(const SubscriptionsConfig& config, HttpDestination to)
      : m_config(config),
        m_to(std::move(to)),
        m_stopPipe(makePipe()),
        m_thread([this] { run(); }) {}

  ~Sender() {
    stop();
    m_thread.join();
  }

  // Ends a delivery under way too; the thread ends soon after. Several
  // senders are stopped first and joined after, so their ends overlap.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    const char byte = 0;
    if (m_stopPipe.second.valid())
      (void)!write(m_stopPipe.second.get(), &byte, 1);
  }

  void push(std::string body) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(body));
      while (m_queue.size() > m_config.queueCapacity) {
        m_queue.pop_front();
        ++m_figures.droppedQueued;
      }
    }
    m_changed.notify_all();
  }

  DeliveryFigures figures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_figures;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_stopping)
        return;
      const std::string body = std::move(m_queue.front());
      m_queue.pop_front();
      std::chrono::milliseconds wait = m_config.retryWait;
      for (int attempt = 0;; ++attempt) {
        lock.unlock();
        const bool done = postJson(m_to, body, m_config.sendTimeout, m_stopPipe.first.get());
        lock.lock();
        if (done) {
          ++m_figures.delivered;
          break;
        }
        ++m_figures.failedAttempts;
        if (attempt >= m_config.retryAttempts) {
          ++m_figures.givenUp;
          break;
        }
        if (m_changed.wait_for(lock, wait, [this] { return m_stopping; }))
          return;
        wait *= 2;
      }
    }
  }

  const SubscriptionsConfig& m_config;
  const HttpDestination m_to;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  DeliveryFigures m_figures;
  bool m_stopping = false;
  std::pair<UniqueFd, UniqueFd> m_stopPipe;  // read end, write end
  std::thread m_thread;                      // last: started once the rest is made
};

Subscriptions::Subscriptions(SubscriptionsConfig config) : m_config(std::move(config)) {}

Subscriptions::~Subscriptions() {
  std::map<std::string, std::shared_ptr<Sender>> senders;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    senders.swap(m_senders);
  }
  for (auto& entry : senders)
    entry.second->stop();
  senders.clear();  // joins every thread
}

bool Subscriptions::load(std::string& error) {
  if (m_config.statePath.empty())
    return true;
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  const std::optional<std::string> text = dir->readWhole(name, error);
  if (!text)
    return error.empty();  // none kept yet
  const nlohmann::json kept = nlohmann::json::parse(*text, nullptr, false);
  if (!kept.is_object() || !kept.value("subscriptions", nlohmann::json()).is_array() ||
      !kept.value("nextId", nlohmann::json()).is_number_integer()) {
    error = m_config.statePath + " is not a file of subscriptions";
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nextId = kept["nextId"].get<long long>();
  for (const nlohmann::json& entry : kept["subscriptions"]) {
    if (!entry.is_object() || !entry.value("Id", nlohmann::json()).is_string() ||
        !entry.value("Destination", nlohmann::json()).is_string() ||
        !entry.value("Context", nlohmann::json()).is_string()) {
      error = m_config.statePath + " holds an entry that is not a subscription";
      m_subscriptions.clear();
      m_senders.clear();
      return false;
    }
    SubscriptionInfo info{entry["Id"].get<std::string>(), entry["Destination"].get<std::string>(),
                          entry["Context"].get<std::string>()};
    HttpDestination to;
    if (!destinationAllowed(m_config.allowedPrefixes, info.destination) ||
        !parseHttpDestination(info.destination, to) || m_subscriptions.count(info.id) != 0 ||
        m_subscriptions.size() >= m_config.maxSubscriptions)
      continue;
    m_senders[info.id] = std::make_shared<Sender>(m_config, to);
    m_subscriptions[info.id] = info;
  }
  return true;
}

std::vector<SubscriptionInfo> Subscriptions::list() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SubscriptionInfo> all;
  for (const auto& entry : m_subscriptions)
    all.push_back(entry.second);
  return all;
}

std::optional<SubscriptionInfo> Subscriptions::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_subscriptions.find(id);
  if (it == m_subscriptions.end())
    return std::nullopt;
  return it->second;
}

SubscribeAnswer Subscriptions::create(const std::string& destination, const std::string& context) {
  SubscribeAnswer answer;
  HttpDestination to;
  if (!parseHttpDestination(destination, to)) {
    answer.status = SubscribeStatus::BadDestination;
    answer.reason = "not an http:// URI with an IP address";
    return answer;
  }
  if (!destinationAllowed(m_config.allowedPrefixes, destination)) {
    answer.status = SubscribeStatus::NotAllowed;
    answer.reason = "no administrator allowed this destination";
    return answer;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_subscriptions.size() >= m_config.maxSubscriptions) {
    answer.status = SubscribeStatus::Limit;
    return answer;
  }
  SubscriptionInfo info{std::to_string(m_nextId), destination, context};
  std::map<std::string, SubscriptionInfo> all = m_subscriptions;
  all[info.id] = info;
  ++m_nextId;  // never reused, even when the write fails
  if (!save(all, answer.reason)) {
    answer.status = SubscribeStatus::Failed;
    return answer;
  }
  m_subscriptions.swap(all);
  m_senders[info.id] = std::make_shared<Sender>(m_config, to);
  answer.status = SubscribeStatus::Done;
  answer.subscription = info;
  return answer;
}

bool Subscriptions::remove(const std::string& id) {
  std::shared_ptr<Sender> sender;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_subscriptions.count(id) == 0)
      return false;
    std::map<std::string, SubscriptionInfo> all = m_subscriptions;
    all.erase(id);
    std::string error;
    if (!save(all, error))
      return false;
    m_subscriptions.swap(all);
    sender = std::move(m_senders[id]);
    m_senders.erase(id);
  }
  sender.reset();  // joins its thread outside the lock
  return true;
}

void Subscriptions::publish(const nlohmann::json& event) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_subscriptions) {
    nlohmann::json copy = event;
    if (!entry.second.context.empty())
      copy["Context"] = entry.second.context;
    auto sender = m_senders.find(entry.first);
    if (sender != m_senders.end())
      sender->second->push(copy.dump());
  }
}

DeliveryFigures Subscriptions::figures(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_senders.find(id);
  return it == m_senders.end() ? DeliveryFigures() : it->second->figures();
}

// Written beside the file and renamed over it, so a reader never sees half
// of it; 0600 from the start.
bool Subscriptions::save(const std::map<std::string, SubscriptionInfo>& all,
                         std::string& error) const {
  if (m_config.statePath.empty())
    return true;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : all) {
    list.push_back({{"Id", entry.second.id},
                    {"Destination", entry.second.destination},
                    {"Context", entry.second.context}});
  }
  const nlohmann::json kept = {{"nextId", m_nextId}, {"subscriptions", list}};
  std::string folder, name;
  StateDir::split(m_config.statePath, folder, name);
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  return dir && dir->replaceAtomically(name, kept.dump(2) + "\n", 0600, error);
}

}  // namespace redfish
