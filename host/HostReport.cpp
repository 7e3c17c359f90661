/*
 * Turns the outcome of a get or set request, or a list of events, into text and, for requests, an
 * exit status. Results and diagnostics are kept apart: results are plain name=value lines or JSON,
 * diagnostics are prefixed lines. reportGet and reportSet go through a result in stages, from
 * unknown names through status words to the exception that ended the request, and a later stage
 * replaces the exit status of an earlier one. reportSet also carries a list of rejected names
 * through its stages, so that no name on it appears as written.
 */
#include "host/HostReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "runtime/AInteger.h"
#include "runtime/NumberFormatException.h"

namespace {

const char kPrefix[] = "rp-host: ";

void addLine(std::string& text, const std::string& line) {
  text += kPrefix;
  text += line;
  text += '\n';
}

// The number itself is dropped; only whether parseInt throws counts.
bool parsesAsInteger(const std::string& value) {
  try {
    AInteger::parseInt(value.c_str());
    return true;
  } catch (const NumberFormatException&) {
    return false;
  }
}

std::string exceptionText(const RequestException& e) {
  std::string text = requestExceptionKindName(e.kind);
  if (!e.message.empty())
    text += ": " + e.message;
  return text;
}

// The value a set request carries for `name`: the last one given, as the
// request's token map keeps it.
std::string requestedValue(const SetPairs& pairs, const std::string& name) {
  std::string value;
  for (const auto& pair : pairs) {
    if (pair.first == name)
      value = pair.second;
  }
  return value;
}

// Plain text repeats a name as often as it occurs, while JSON keeps its first pair. An empty list
// gives no text at all, or {} and a line end in JSON.
std::string formatPairs(const std::vector<NameValue>& pairs, bool json) {
  std::string text;
  if (!json) {
    for (const NameValue& pair : pairs)
      text += pair.first + "=" + pair.second + "\n";
    return text;
  }
  // A name asked for twice appears once: JSON keys are unique.
  std::vector<std::string> seen;
  text = "{";
  for (const NameValue& pair : pairs) {
    if (std::find(seen.begin(), seen.end(), pair.first) != seen.end())
      continue;
    if (!seen.empty())
      text += ",";
    seen.push_back(pair.first);
    text += jsonQuoted(pair.first) + ":" + jsonQuoted(pair.second);
  }
  text += "}\n";
  return text;
}

}  // namespace

std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a plain char may be signed: a UTF-8 byte such as 0xC3 would then be
  // negative, fall below 0x20 and be escaped instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// 1500 splits into 1 second and 500 ms and gives 1970-01-01T00:00:01.500Z. A time gmtime_r cannot
// break down comes back as the bare millisecond count.
std::string utcTimestamp(long long timeMs) {
  const time_t seconds = static_cast<time_t>(timeMs / 1000);
  struct tm parts;
  if (gmtime_r(&seconds, &parts) == nullptr)
    return std::to_string(timeMs);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // strftime returns the length without the terminator, so the milliseconds overwrite that
  // terminator and continue the same text.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(timeMs % 1000));
  return text;
}

HostReport reportGet(const RequestResult& result, bool json) {
  HostReport report;
  // The pairs are given even when a read failed or was refused; reportSet, in contrast, returns no
  // results on a refusal.
  report.results = formatPairs(result.pairs, json);

  for (const std::string& name : result.unknownNames) {
    addLine(report.diagnostics, "the plug-in serves no property " + name);
    report.exitStatus = hostexit::kReadFailed;
  }
  bool failedRead = false;
  for (const StatusReport& status : result.process) {
    // Failure is the bit of value 2, so a status of 3 counts as well.
    if ((status.status & 2) != 0)
      failedRead = true;
  }
  if (failedRead) {
    // A failed read is sent with the empty value; no value of ours is empty.
    bool named = false;
    for (const NameValue& pair : result.pairs) {
      if (!pair.second.empty())
        continue;
      addLine(report.diagnostics, "cannot read " + pair.first);
      named = true;
    }
    // With no empty value to point at, the failure is still told once.
    if (!named)
      addLine(report.diagnostics, "a read of the request failed");
    report.exitStatus = hostexit::kReadFailed;
  }
  // Comes last so that the exit status of a refusal replaces a read failure set above.
  if (result.failed()) {
    const RequestException& e = result.exception;
    if (e.kind == RequestExceptionKind::Security) {
      addLine(report.diagnostics, "refused: " + exceptionText(e));
      report.exitStatus = hostexit::kRefused;
    } else {
      addLine(report.diagnostics, "cannot read " + e.name + ": " + exceptionText(e));
      report.exitStatus = hostexit::kReadFailed;
    }
  }
  return report;
}

HostReport reportSet(const RequestResult& result, const SetPairs& pairs,
                     const std::vector<std::string>& sentEvents, bool json) {
  HostReport report;
  std::vector<std::string> rejected;
  // Listing the name is what keeps it out of the later loop over the pairs and out of the written
  // values; a diagnostic line alone would not.
  auto reject = [&](const std::string& name, const std::string& line) {
    rejected.push_back(name);
    addLine(report.diagnostics, line);
    report.exitStatus = hostexit::kRejected;
  };

  for (const std::string& name : result.unknownNames) {
    reject(name, "the plug-in serves no property " + name);
  }
  // The status word stays 2 once a value was rejected, so only the call
  // that turned it to 2 names its value.
  int before = 1;
  for (const StatusReport& status : result.preProcess) {
    // Statuses 1, 2, 2 report only the second call. After the loop, before holds the last status,
    // which the next loop still needs.
    if (status.status == 2 && before != 2) {
      reject(status.name, "rejected " + status.name + "=" + requestedValue(pairs, status.name));
    }
    before = status.status;
  }
  for (const StatusReport& status : result.process) {
    if (status.status != 2)
      continue;
    // The agent reports a value it could not write only by its status
    // word; the values that are not numbers are the ones it cannot parse.
    bool named = false;
    for (const auto& pair : pairs) {
      // A name already reported gets no second line, even when the request gives it twice.
      if (std::find(rejected.begin(), rejected.end(), pair.first) != rejected.end())
        continue;
      if (parsesAsInteger(requestedValue(pairs, pair.first)))
        continue;
      reject(pair.first, "cannot write " + pair.first + "=" + pair.second + ": not a number");
      named = true;
    }
    // When the last pre-process status was already 2, its value has been reported, so the 2 seen
    // here needs no line of its own.
    if (!named && before != 2) {
      addLine(report.diagnostics, "the plug-in could not write a value of the request");
      report.exitStatus = hostexit::kRejected;
    }
  }

  bool nothingWritten = false;
  if (result.failed()) {
    const RequestException& e = result.exception;
    if (e.kind == RequestExceptionKind::Security) {
      addLine(report.diagnostics,
              "refused: " + exceptionText(e) + " (the connection may not change settings)");
      report.exitStatus = hostexit::kRefused;
      nothingWritten = true;
    } else if (e.stage == RequestStage::PreProcess) {
      reject(e.name,
             "rejected " + e.name + "=" + requestedValue(pairs, e.name) + ": " + exceptionText(e));
      // The request ended before the agent wrote anything.
      nothingWritten = true;
    } else {
      addLine(report.diagnostics, "the request ended in " + std::string(requestStageName(e.stage)) +
                                      ": " + exceptionText(e));
      report.exitStatus = hostexit::kRejected;
      // Values are listed as written only if the request got as far as post-processing; an end in
      // an earlier stage lists none.
      nothingWritten = e.stage != RequestStage::PostProcess;
    }
  }

  // What went through: each name once, with its last value, in request order.
  std::vector<NameValue> written;
  if (!nothingWritten) {
    for (const auto& pair : pairs) {
      if (std::find(rejected.begin(), rejected.end(), pair.first) != rejected.end())
        continue;
      // The pairs a=1, b=2, a=3 give a=3, b=2: the place of the first, the value of the last.
      auto it = std::find_if(written.begin(), written.end(),
                             [&](const NameValue& w) { return w.first == pair.first; });
      if (it == written.end()) {
        written.emplace_back(pair.first, requestedValue(pairs, pair.first));
      }
    }
  }

  // A refusal leaves the results empty, in JSON too, so a caller has only the diagnostics and the
  // exit status to read.
  if (report.exitStatus == hostexit::kRefused)
    return report;
  if (json) {
    std::string text = "{\"written\":" + formatPairs(written, true);
    text.pop_back();  // the line end of the inner object
    text += ",\"events\":[";
    for (size_t i = 0; i < sentEvents.size(); ++i) {
      if (i > 0)
        text += ",";
      text += jsonQuoted(sentEvents[i]);
    }
    // One value and one event give {"written":{"a":"3"},"events":["x"]} on a single line.
    text += "]}\n";
    report.results = text;
  } else {
    report.results = formatPairs(written, false);
    // The explicit none means the plain form has an event line even when nothing was sent.
    if (sentEvents.empty()) {
      report.results += "event=none\n";
    } else {
      for (const std::string& event : sentEvents)
        report.results += "event=" + event + "\n";
    }
  }
  return report;
}

// No events give [] in JSON and an empty text otherwise. In JSON the id and value are bare numbers
// and the time is a quoted string; the plain form writes the name without escaping.
std::string formatEvents(const std::vector<HostEvent>& events, bool json) {
  std::string text;
  if (json) {
    text = "[";
    for (size_t i = 0; i < events.size(); ++i) {
      const HostEvent& e = events[i];
      if (i > 0)
        text += ",";
      text += "{\"id\":" + std::to_string(e.id) +
              ",\"time\":" + jsonQuoted(utcTimestamp(e.timeMs)) +
              ",\"event\":" + jsonQuoted(e.name) + ",\"value\":" + std::to_string(e.value) + "}";
    }
    text += "]\n";
    return text;
  }
  for (const HostEvent& e : events) {
    text += "id=" + std::to_string(e.id) + " time=" + utcTimestamp(e.timeMs) + " event=" + e.name +
            " value=" + std::to_string(e.value) + "\n";
  }
  return text;
}
