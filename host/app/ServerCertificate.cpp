#include "host/app/ServerCertificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "host/base/UniqueFd.h"
#include "host/http/TlsCertificate.h"
#include "host/state/StateDir.h"

namespace {

const time_t kDay = 24 * 60 * 60;
const time_t kSelfMadeValidity = 365 * kDay;
const time_t kExpiryWarning = 30 * kDay;

// `secret`: a key, refused when users other than its owner may read it
// (checked on what was opened).
bool readFile(const std::string& path, std::string& text, std::string& error, bool secret) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (secret && fstat(fd.get(), &info) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (secret && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    error = path + ": other users may read this file; refusing it (chmod 0600 it)";
    return false;
  }
  text.clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 1024 * 1024) {
      error = path + ": larger than a certificate or key";
      return false;
    }
  }
  if (n < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string dateOf(time_t when) {
  struct tm parts;
  gmtime_r(&when, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

}  // namespace

std::vector<std::string> certificateNamesFor(const std::string& host) {
  std::vector<std::string> names;
  if (host != "0.0.0.0" && host != "::") {
    names.push_back(host);
    if (host == "127.0.0.1" || host == "::1" || host == "localhost") {
      for (const char* name : {"127.0.0.1", "::1", "localhost"}) {
        if (host != name)
          names.push_back(name);
      }
    }
    return names;
  }
  char hostName[256] = "";
  if (gethostname(hostName, sizeof hostName - 1) == 0 && hostName[0] != '\0')
    names.push_back(hostName);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      const sockaddr* address = entry->ifa_addr;
      char text[INET6_ADDRSTRLEN] = "";
      if (address != nullptr && address->sa_family == AF_INET && host == "0.0.0.0")
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
      else if (address != nullptr && address->sa_family == AF_INET6 && host == "::")
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
      if (text[0] != '\0' && std::strncmp(text, "fe80:", 5) != 0)
        names.push_back(text);
    }
    freeifaddrs(list);
  }
  if (names.empty())
    names.push_back("localhost");
  return names;
}

bool loadGivenCertificate(const std::string& certPath, const std::string& keyPath, time_t now,
                          ServerCertificate& out, FILE* warnings, std::string& error) {
  if (!readFile(certPath, out.certPem, error, false) || !readFile(keyPath, out.keyPem, error, true))
    return false;
  int64_t notAfter = 0;
  if (!http::certificateExpiry(out.certPem, notAfter, error)) {
    error = certPath + ": " + error;
    return false;
  }
  if (!http::keyMatchesCertificate(out.certPem, out.keyPem)) {
    error = keyPath + " is not the key of " + certPath;
    return false;
  }
  if (notAfter <= now) {
    std::fprintf(warnings, "rp-host: warning: the certificate %s expired on %s\n", certPath.c_str(),
                 dateOf(notAfter).c_str());
  } else if (notAfter - now <= kExpiryWarning) {
    std::fprintf(warnings, "rp-host: warning: the certificate %s expires on %s, in %ld days\n",
                 certPath.c_str(), dateOf(static_cast<time_t>(notAfter)).c_str(),
                 static_cast<long>((notAfter - now) / kDay));
  }
  return true;
}

bool loadSelfMadeCertificate(const std::string& folder, const std::vector<std::string>& names,
                             time_t now, ServerCertificate& out, std::string& error, bool renew) {
  const std::unique_ptr<StateDir> dir = StateDir::open(folder, error);
  if (!dir)
    return false;
  bool usable = false;
  if (!renew) {
    const std::optional<std::string> cert = dir->readWhole(statefile::kTlsCert, error);
    if (!error.empty())
      return false;
    const std::optional<std::string> key = dir->readSecret(statefile::kTlsKey, error);
    if (!error.empty())
      return false;
    const std::string renewHint =
        ": damaged (rp-host serve --renew-identity makes a new key and "
        "certificate, which the service's clients will see as another "
        "service)";
    if (cert.has_value() != key.has_value()) {
      error =
          dir->pathOf(cert ? statefile::kTlsKey : statefile::kTlsCert) + ": missing" + renewHint;
      return false;
    }
    if (cert) {
      out.certPem = *cert;
      out.keyPem = *key;
      std::string why;
      int64_t notAfter = 0;
      if (!http::certificateExpiry(out.certPem, notAfter, why)) {
        error = dir->pathOf(statefile::kTlsCert) + renewHint + ": " + why;
        return false;
      }
      if (!http::keyMatchesCertificate(out.certPem, out.keyPem)) {
        error = dir->pathOf(statefile::kTlsKey) + renewHint + ": not the key of " +
                dir->pathOf(statefile::kTlsCert);
        return false;
      }
      // Expired or made for other names: its time is over, not damage.
      // One a CA issued was installed through Redfish: it is the
      // administrator's to replace, never ours.
      http::CertificateFacts facts;
      const bool installed =
          http::describeCertificate(out.certPem, facts, why) && !facts.selfSigned;
      usable = notAfter > now || installed;
      for (const std::string& name : names)
        usable = usable && (installed || http::certificateNames(out.certPem, name));
    }
  }
  if (usable)
    return true;
  if (!http::makeSelfSigned(names, now + kSelfMadeValidity, out.certPem, out.keyPem, error))
    return false;
  // The key first: a new certificate never sits beside an old key.
  return dir->replaceAtomically(statefile::kTlsKey, out.keyPem, 0600, error) &&
         dir->replaceAtomically(statefile::kTlsCert, out.certPem, 0644, error);
}
