/*
 * Builds the text and exit status for a finished get, set or event listing; the caller does the
 * printing. A get goes through formatPairs() and then three checks, each of which may add
 * diagnostics and overwrite the status, so the last one that applies decides. A set is first
 * tested for refusal. Otherwise classifySet() yields the outcomes, diagnoseSet() turns them into
 * reasons and a status, and setJson() or setLines() writes the results. JSON is put together by
 * hand, with texts passed through jsonQuoted().
 */
#include "host/cli/HostReport.h"

#include "host/base/Timestamp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

const char kPrefix[] = "rp-host: ";

void addLine(std::string& text, const std::string& line) {
  text += kPrefix;
  text += line;
  text += '\n';
}

std::string exceptionText(const RequestException& e) {
  std::string text = requestExceptionKindName(e.kind);
  if (!e.message.empty())
    text += ": " + e.message;
  return text;
}

// Plain lines repeat a name as often as it occurs in `pairs`, while the JSON object keeps its
// first value: a=1, b=2, a=1 gives three lines, but {"a":"1","b":"2"}.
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
    // `seen` also tells whether a member was written already; the loop index would not do, since
    // skipped duplicates must leave no comma.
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
  // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative, pass
  // the test for control characters and be escaped wrongly. As it is, they go out unchanged, so
  // UTF-8 text stays as it came.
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

HostReport reportGet(const RequestResult& result, bool json) {
  HostReport report;
  report.results = formatPairs(result.pairs, json);

  for (const std::string& name : result.unknownNames) {
    addLine(report.diagnostics, "the plug-in serves no property " + name);
    report.exitStatus = hostexit::kReadFailed;
  }
  bool failedRead = false;
  // This loop learns only that some read failed, not which one; the names are looked for among the
  // values below.
  for (const StatusReport& status : result.process) {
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
    // Without this line the run could exit with kReadFailed and give no reason for it.
    if (!named)
      addLine(report.diagnostics, "a read of the request failed");
    report.exitStatus = hostexit::kReadFailed;
  }
  // Checked last so that a refusal replaces a kReadFailed set above: a get with an unknown name
  // and a security exception exits 3, not 5, and both reasons are printed.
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

namespace {

// The value a line shows: what the store holds where that is known and
// meant, else the value the request used.
std::string shownValue(const NameOutcome& o) {
  switch (o.outcome) {
    case SetOutcome::Changed:
    case SetOutcome::Unchanged:
      return o.stored;
    default:
      return o.requested;
  }
}

// The reasons of the names that did not go through, on standard error,
// and the status they make the run exit with.
int diagnoseSet(const std::vector<NameOutcome>& outcomes, const RequestResult& change,
                std::string& diagnostics) {
  // Kept apart because a failure outranks an unreadable name: one rejected and one unknown name
  // together exit 4, and 5 is left for runs where unknown is the worst outcome.
  bool failed = false;
  bool unknown = false;
  for (const NameOutcome& o : outcomes) {
    const std::string pair = o.name + "=" + shownValue(o);
    switch (o.outcome) {
      case SetOutcome::Rejected:
        addLine(diagnostics, "rejected " + o.name + "=" + o.requested + ": " + o.reason);
        failed = true;
        break;
      case SetOutcome::NotStored:
      case SetOutcome::NotApplied:
        addLine(diagnostics, std::string(setOutcomeName(o.outcome)) + " " + o.name + "=" +
                                 o.requested + ": " + o.reason);
        failed = true;
        break;
      case SetOutcome::Unknown:
        addLine(diagnostics, "unknown " + pair + ": " + o.reason);
        unknown = true;
        break;
      // Sets neither flag, so such a name does not change the status by itself; the other names
      // and the checks after the loop decide it.
      case SetOutcome::NotAttempted:
        addLine(diagnostics, "not attempted " + pair + ": " + o.reason);
        break;
      default:
        break;
    }
  }
  // Failures of the request as a whole. The second branch speaks up only when no name has failed,
  // so a failure already explained above is not reported twice. An unknown name does not silence
  // it, and the status is then 4.
  if (setEndedWhileWriting(change)) {
    addLine(diagnostics, setExceptionText(change));
    failed = true;
  } else if (setProcessFailed(change) && !failed) {
    addLine(diagnostics, "the plug-in reported a failed write that no name shows");
    failed = true;
  }
  if (failed)
    return hostexit::kRejected;
  return unknown ? hostexit::kReadFailed : hostexit::kDone;
}

// One object keyed by name, which relies on `outcomes` holding each name once. "stored" is left
// out when no stored value is there, whereas "reason" is written even when empty, so a reader must
// expect the first to be missing.
std::string setJson(const std::vector<NameOutcome>& outcomes,
                    const std::vector<std::string>& sentEvents) {
  std::string text = "{\"outcomes\":{";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const NameOutcome& o = outcomes[i];
    if (i > 0)
      text += ",";
    text += jsonQuoted(o.name) + ":{\"outcome\":" + jsonQuoted(setOutcomeName(o.outcome)) +
            ",\"requested\":" + jsonQuoted(o.requested);
    if (!o.stored.empty())
      text += ",\"stored\":" + jsonQuoted(o.stored);
    text += ",\"reason\":" + jsonQuoted(o.reason) + "}";
  }
  text += "},\"events\":[";
  for (size_t i = 0; i < sentEvents.size(); ++i) {
    if (i > 0)
      text += ",";
    text += jsonQuoted(sentEvents[i]);
  }
  return text + "]}\n";
}

std::string setLines(const std::vector<NameOutcome>& outcomes,
                     const std::vector<std::string>& sentEvents) {
  std::string text;
  for (const NameOutcome& o : outcomes) {
    text += std::string(setOutcomeName(o.outcome)) + " " + o.name + "=" + shownValue(o);
    // shownValue() gives the requested value for these two outcomes, so what the store really
    // holds is added: a port asked to be 5901 that stayed 5900 ends in "kvmPort=5901 (stored
    // 5900)".
    if ((o.outcome == SetOutcome::NotStored || o.outcome == SetOutcome::NotApplied) &&
        !o.stored.empty())
      text += " (stored " + o.stored + ")";
    text += "\n";
  }
  // A run without events still prints an event line, so a script can tell "none" from output that
  // was cut off.
  if (sentEvents.empty())
    return text + "event=none\n";
  for (const std::string& event : sentEvents)
    text += "event=" + event + "\n";
  return text;
}

}  // namespace

HostReport reportSet(const SetPairs& pairs, const RequestResult& before,
                     const RequestResult& change, const RequestResult* after,
                     const std::vector<std::string>& sentEvents, bool json) {
  HostReport report;
  // Has to come before classifySet(): `after` is null for a refused change, and there are no
  // outcomes to tell. `results` stays empty here, with --json too.
  if (setRefused(change)) {
    addLine(report.diagnostics, "refused: " + exceptionText(change.exception) +
                                    " (the connection may not change settings; nothing was "
                                    "written)");
    report.exitStatus = hostexit::kRefused;
    return report;
  }
  const std::vector<NameOutcome> outcomes = classifySet(pairs, before, change, after, sentEvents);
  report.exitStatus = diagnoseSet(outcomes, change, report.diagnostics);
  report.results = json ? setJson(outcomes, sentEvents) : setLines(outcomes, sentEvents);
  return report;
}

// An empty list prints "[]" as JSON and nothing at all as lines. Ids and values are written as
// bare JSON numbers; the time and the name are quoted.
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
