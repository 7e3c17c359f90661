// Built against declared/DeclaredRuntime.h alone and linked against
// libremote_presence.so: a missing or changed mangled name fails the link,
// a field the library puts elsewhere than the declaration fails a check
// here (or, under AddressSanitizer, a constructor writing past the object).
// Every operation is called, with NULL, nullptr, a char array and, where a
// const char* is declared, a literal.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "declared/DeclaredRuntime.h"

namespace {

// By value, as a component built against the declaration holds it.
template <typename T>
class Held {
 public:
  // `make` returns the object; it is built in place (no copy).
  template <typename Make>
  explicit Held(Make make) : m_object(make()) {}
  T& get() { return m_object; }

 private:
  // Initialized straight from the object make() returns, so a T that can be neither copied nor
  // moved works too.
  T m_object;
};

// The text of a file the sink wrote, from its start.
std::string contentOf(FILE* file) {
  // The stream was last written to; a flush or a reposition is required before it may be read.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[512];
  size_t got;
  // The last chunk is usually short, and its real length is what gets appended; 0 ends the loop.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    text.append(chunk, got);
  return text;
}

// vprint needs a va_list, which only a variadic function can make from its arguments; this helper
// and the three below exist for that.
void sinkVprint(ALog& sink, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.vprint(level, format, args);
  va_end(args);
}

void sinkVprintInfo(ALog& sink, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sink.vprint(format, args);
  va_end(args);
}

void componentVprint(AComponentLog& log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.vprint(level, format, args);
  va_end(args);
}

// Calls the overload without a level, as sinkVprintInfo does for a sink.
void componentVprintInfo(AComponentLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.vprint(format, args);
  va_end(args);
}

// A sink with no time stamp writing into a temporary file it does not own.
struct FileSink {
  // Members are built in the order they are declared, so file is open by the time the lambda reads
  // it. It must stay declared ahead of sink.
  FileSink() : file(std::tmpfile()), sink([this] { return ALog("abi", file); }) {
    // A time stamp would change from run to run, and the tests compare the whole text.
    sink.get().setShowTimestamp(false);
  }
  // A sink that is given a FILE* leaves m_bOwnFile false, so closing it is up to this holder.
  ~FileSink() { std::fclose(file); }
  FILE* file;
  Held<ALog> sink;
};

// vprint takes the level as an int, so different numbers on the two sides would still link; the
// checks pin the values.
TEST(DeclaredRuntime, LevelValues) {
  EXPECT_EQ(ALog::INFO, 1);
  EXPECT_EQ(ALog::WARNING, 2);
  EXPECT_EQ(ALog::ERROR, 3);
  EXPECT_EQ(ALog::TRACE, 4);
  EXPECT_FALSE(ALog::m_bTrace);
  EXPECT_EQ(AComponentLog::INFO, 1);
  EXPECT_EQ(AComponentLog::WARNING, 2);
  EXPECT_EQ(AComponentLog::ERROR, 3);
  EXPECT_EQ(AComponentLog::TRACE, 4);
}

TEST(DeclaredRuntime, MonitorFieldsAndLocking) {
  Monitor first;
  Monitor second;
  EXPECT_GE(first.m_id, 2);
  // Holds because the two monitors are built back to back with no other thread making one in
  // between.
  EXPECT_EQ(second.m_id, first.m_id + 1);
  ASSERT_NE(first.m_log, nullptr);
  EXPECT_EQ(first.m_log->m_baseLog, nullptr);
  EXPECT_TRUE(first.m_log->m_bEnabled);

  {
    MonitorLock lock = first.acquireLock();
    EXPECT_EQ(lock.m_monitor, &first);
    EXPECT_EQ(lock.m_released, 0);
    // A nonzero result while this same thread holds the mutex also shows that it is not recursive,
    // since a recursive one would let its owner in again.
    EXPECT_NE(pthread_mutex_trylock(&first.m_mutex), 0) << "acquireLock holds the mutex";
    lock.setMonitor(second);
    EXPECT_EQ(lock.m_monitor, &second);
    // Pointed back before the release, because releaseLock unlocks the monitor the lock refers to
    // at that moment; second's mutex was never locked.
    lock.setMonitor(first);
    lock.releaseLock();
    EXPECT_EQ(lock.m_released, 1);
  }
  // The destructor has run by now and must have left the mutex alone, as m_released was 1.
  ASSERT_EQ(pthread_mutex_trylock(&first.m_mutex), 0) << "released exactly once";
  pthread_mutex_unlock(&first.m_mutex);

  // Locks without making a MonitorLock, so somebody has to release the hold: here the adopting
  // object below.
  first.fastLock();
  {
    MonitorLock adopted(first);  // takes over the hold
    // Nobody notifies during these two calls, so a time of 0 or less must return by itself. The
    // mutex must be held again afterwards, since adopted unlocks it at the end of the block.
    first.wait(0);
    first.wait(-5);
  }
  ASSERT_EQ(pthread_mutex_trylock(&first.m_mutex), 0) << "the adopted hold was let go";
  pthread_mutex_unlock(&first.m_mutex);

  // The untimed wait ends with the notify of another thread.
  bool woken = false;
  // Taken before the thread starts: the notifier cannot set woken or notify until wait() gives up
  // the mutex, so its signal cannot be missed.
  first.fastLock();
  std::thread notifier([&] {
    first.fastLock();
    woken = true;
    first.notify();
    first.releaseLock();
  });
  // The flag is tested again after each wake-up, since a condition wait may end without a notify.
  // A plain bool is enough because both threads touch it only under the mutex.
  while (!woken)
    first.wait();
  first.releaseLock();
  // A std::thread destroyed without a join would terminate the program.
  notifier.join();
  first.notify();  // nobody waits: no effect

  FileSink out;
  first.setLog(out.sink.get());
  // setLog on a monitor reaches the sink pointer of its own component log.
  EXPECT_EQ(first.m_log->m_baseLog, &out.sink.get());
}

TEST(DeclaredRuntime, SinkFieldsFromEachConstructor) {
  char name[] = "sink";
  Held<ALog> fromArray([&] { return ALog(name); });
  ALog& sink = fromArray.get();
  EXPECT_EQ(sink.m_file, nullptr);
  EXPECT_TRUE(sink.m_bShowTimestamp);
  EXPECT_FALSE(sink.m_bEchoToConsole);
  EXPECT_STREQ(sink.m_name, "sink");
  // Compares addresses, not texts.
  EXPECT_NE(sink.m_name, name) << "the sink keeps a copy";
  EXPECT_GE(sink.m_monitor.m_id, 2);
  EXPECT_NE(sink.m_line, nullptr);
  EXPECT_TRUE(sink.m_bOwnName);
  EXPECT_FALSE(sink.m_bOwnFile);

  Held<ALog> fromLiteral([&] { return ALog("literal"); });
  EXPECT_STREQ(fromLiteral.get().m_name, "literal");
  // NULL and nullptr differ in type and may select different overloads, so both are tried. Each
  // must give an empty name the sink does not own, unlike the copied "sink" above.
  Held<ALog> fromNull([&] { return ALog(NULL); });
  EXPECT_STREQ(fromNull.get().m_name, "");
  EXPECT_FALSE(fromNull.get().m_bOwnName);
  Held<ALog> fromNullptr([&] { return ALog(nullptr); });
  EXPECT_STREQ(fromNullptr.get().m_name, "");
  EXPECT_FALSE(fromNullptr.get().m_bOwnName);

  FILE* file = std::tmpfile();
  {
    // The inner block destroys the sink first; the fclose after it would be a second close if the
    // sink had closed a file it does not own.
    Held<ALog> withFile([&] { return ALog(name, file); });
    EXPECT_EQ(withFile.get().m_file, file);
    EXPECT_FALSE(withFile.get().m_bOwnFile);
  }
  std::fclose(file);

  sink.setShowTimestamp(false);
  EXPECT_FALSE(sink.m_bShowTimestamp);
  EXPECT_FALSE(sink.getShowTimestamp());
  sink.setEchoToConsole(true);
  // The field is read directly as well as through the getter, so a setter that writes at another
  // offset than declared is noticed.
  EXPECT_TRUE(sink.m_bEchoToConsole);
  EXPECT_TRUE(sink.getEchoToConsole());
  sink.setEchoToConsole(false);
}

TEST(DeclaredRuntime, SinkOperations) {
  FileSink out;
  ALog& sink = out.sink.get();
  EXPECT_FALSE(sink.getShowTimestamp());
  EXPECT_FALSE(sink.getEchoToConsole());
  setenv("TLOG_OUTPUT", "none", 1);
  // A modifiable array, to try the call with a char* as well as with a literal.
  char format[] = "array %d\n";
  sink.print(format, 1);
  sink.print("literal %s\n", "two");
  // A null format must add nothing: none of the null calls in this test has a line in the expected
  // text.
  sink.print(NULL);
  sink.print(nullptr);
  sink.print(ALog::INFO, "level %d\n", 3);
  sink.print(ALog::WARNING, NULL);
  sink.print(ALog::ERROR, nullptr);
  sinkVprint(sink, ALog::TRACE, "vprint %s %d\n", "four", 4);
  sinkVprintInfo(sink, "vprint info %d\n", 5);
  sinkVprintInfo(sink, NULL);
  sinkVprintInfo(sink, nullptr);
  sink.flush();
  // Five calls with a format give five lines in call order, each headed by the sink's name. The
  // TRACE line is among them.
  EXPECT_EQ(contentOf(out.file),
            "abi -array 1\nabi -literal two\nabi -level 3\nabi -vprint four 4\n"
            "abi -vprint info 5\n");

  // An array and not a literal, because mkstemp writes the chosen name over the X characters.
  char path[] = "/tmp/rp-abi-sink-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the name is needed, since setOutputFile is given a path and opens the file itself.
  close(fd);
  Held<ALog> owner([&] { return ALog("owner"); });
  EXPECT_EQ(owner.get().setOutputFile(NULL), -1);
  EXPECT_EQ(owner.get().setOutputFile(nullptr), -1);
  // The folder does not exist, so opening fails and must be reported like a null path.
  EXPECT_EQ(owner.get().setOutputFile("/nonexistent-folder/file"), -1);
  EXPECT_EQ(owner.get().setOutputFile(path), 0);
  // A file the sink opened itself is its own to close, in contrast to the FILE* passed to a
  // constructor.
  EXPECT_TRUE(owner.get().m_bOwnFile);
  EXPECT_NE(owner.get().m_file, nullptr);
  // Removing the name while the sink has the file open is fine on POSIX: the data goes away with
  // the last close.
  unlink(path);
}

TEST(DeclaredRuntime, ComponentLogTreeAndOutput) {
  FileSink out;
  ALog& sink = out.sink.get();
  AComponentLog unnamed;
  EXPECT_EQ(unnamed.m_baseLog, nullptr);
  EXPECT_TRUE(unnamed.m_bEnabled);
  EXPECT_EQ(unnamed.m_name, "");
  EXPECT_TRUE(unnamed.m_children.empty());
  char name[] = "array";
  AComponentLog fromArray(name);
  EXPECT_EQ(fromArray.m_name, "array");
  AComponentLog fromLiteral("literal");
  EXPECT_EQ(fromLiteral.m_name, "literal");
  AComponentLog fromNull(NULL);
  EXPECT_EQ(fromNull.m_name, "");
  AComponentLog fromNullptr(nullptr);
  EXPECT_EQ(fromNullptr.m_name, "");
  AComponentLog withSink("root", sink);
  EXPECT_EQ(withSink.m_baseLog, &sink);
  EXPECT_EQ(withSink.getParentLog(), &sink);
  AComponentLog withNullName(NULL, sink);
  EXPECT_EQ(withNullName.m_name, "");

  withSink.addChildLog(fromArray);
  ASSERT_EQ(withSink.m_children.size(), 1u);
  EXPECT_EQ(withSink.m_children[0], &fromArray);
  // fromArray was built without a sink, so the one it answers now came from withSink when it was
  // added.
  EXPECT_EQ(fromArray.getParentLog(), &sink);
  withSink.removeChildLog(fromArray);
  EXPECT_TRUE(withSink.m_children.empty());
  // From here on unnamed has a sink, and the prints below reach the file.
  unnamed.setBaseLog(sink);
  EXPECT_EQ(unnamed.m_baseLog, &sink);

  setenv("TLOG_OUTPUT", "none", 1);
  char format[] = "c%d\n";
  unnamed.print(format, 1);
  unnamed.print("c%s\n", "2");
  unnamed.print(NULL);
  unnamed.print(nullptr);
  unnamed.print(AComponentLog::INFO, "c%d\n", 3);
  unnamed.print(AComponentLog::INFO, NULL);
  componentVprint(unnamed, AComponentLog::TRACE, "c%d\n", 4);
  componentVprintInfo(unnamed, "c%d\n", 5);
  componentVprintInfo(unnamed, nullptr);
  unnamed.logInfo("i%d\n", 6);
  unnamed.logWarning("w%d\n", 7);
  // Uses the array "c%d\n" again, which is why the eighth line reads c8 and not e8.
  unnamed.logError(format, 8);
  unnamed.logTrace("t%d\n", 9);
  unnamed.logInfo(NULL);
  unnamed.logWarning(nullptr);
  unnamed.flush();
  // The arguments run from 1 to 9, so a lost or misplaced line shows at once; calls with a null
  // format leave no gap and no line.
  EXPECT_EQ(contentOf(out.file),
            "abi -c1\nabi -c2\nabi -c3\nabi -c4\nabi -c5\nabi -i6\nabi -w7\nabi -c8\nabi -t9\n");
}

TEST(DeclaredRuntime, ExceptionsCarryTheirMessage) {
  Exception empty;
  // Null and the empty text are both accepted as "no message"; the test does not tie the library
  // to one of them.
  EXPECT_TRUE(empty.m_message == nullptr || empty.m_message[0] == '\0');
  Exception formatted("%d-%s", 5, "x");
  ASSERT_NE(formatted.m_message, nullptr);
  EXPECT_STREQ(formatted.m_message, "5-x");
  char plain[] = "plain";
  Exception fromArray(plain);
  EXPECT_STREQ(fromArray.m_message, "plain");
  Exception fromNull(NULL);
  Exception fromNullptr(nullptr);
  EXPECT_TRUE(fromNull.m_message == nullptr || fromNull.m_message[0] == '\0');
  EXPECT_TRUE(fromNullptr.m_message == nullptr || fromNullptr.m_message[0] == '\0');

  // Apart from the hostile text further down, these objects are only built and destroyed: what
  // they check is that each form of the call links and runs.
  NumberFormatException none;
  NumberFormatException fromText("12x");
  NumberFormatException fromTextArray(plain);
  NumberFormatException nullText(NULL);
  NumberFormatException nullptrText(nullptr);
  // The failed text is outside input: never used as a format.
  char hostile[] = "%s%s%s%n";
  // As a format this would read arguments that were not passed, and %n would even write through
  // one.
  NumberFormatException hostileText(hostile);
  ASSERT_NE(hostileText.m_message, nullptr);
  // Searches instead of comparing, since a prefix stands before the text: "not a number:
  // %s%s%s%n".
  EXPECT_NE(std::string(hostileText.m_message).find(hostile), std::string::npos)
      << hostileText.m_message;
}

TEST(DeclaredRuntime, IntegerHelper) {
  AInteger number(-42);
  EXPECT_EQ(number.m_value, -42);
  EXPECT_EQ(number.getValue(), -42);
  EXPECT_EQ(number.toString(), "-42");
  // The lowest int is spelled as a difference because 2147483648 alone does not fit an int, and
  // the literal would get a wider type.
  EXPECT_EQ(AInteger::toString(-2147483647 - 1), "-2147483648");

  char array[] = "0x1F";
  // The 0x prefix selects base 16: 1 * 16 + 15 = 31.
  EXPECT_EQ(AInteger::parseInt(array), 31);
  EXPECT_EQ(AInteger::parseInt("  -7"), -7);
  EXPECT_THROW(AInteger::parseInt(NULL), NumberFormatException);
  EXPECT_THROW(AInteger::parseInt(nullptr), NumberFormatException);
  try {
    AInteger::parseInt("abc");
    // Reached only when parseInt returns instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (const Exception& caught) {
    // Caught by its base class and then cast, which shows that the type information matches across
    // the library boundary.
    EXPECT_NE(dynamic_cast<const NumberFormatException*>(&caught), nullptr);
  }

  unsigned char bytes[8] = {0xFF, 0xFE, 0, 0, 0, 0, 0, 0};
  // The high byte comes first: 0xFFFE is -2 as a signed 16-bit number. With the low byte first it
  // would be 0xFEFF, or -257.
  EXPECT_EQ(AInteger::decodeShort(bytes, 0), -2);
  AInteger::encodeInt(bytes, 2, 258);
  EXPECT_EQ(AInteger::decodeInt(bytes, 2), 258);
  // 258 is 0x00000102, so bytes 2 to 5 hold 0, 0, 1, 2 and the lowest byte stands last.
  EXPECT_EQ(bytes[5], 2);
  // Offset 6 is the last that fits: a short takes bytes 6 and 7 of the eight.
  AInteger::encodeShort(bytes, 6, static_cast<short>(-3));
  EXPECT_EQ(AInteger::decodeShort(bytes, 6), -3);
}

// Allocated with the declared size, freed through the library's vtable:
// its deleting destructor passes its own size to the sized delete, which
// AddressSanitizer checks against the allocation.
TEST(DeclaredRuntime, HeapObjectsFreedThroughTheLibrarysVtable) {
  // Held by a base pointer, so delete has to find the derived destructor through the virtual
  // table.
  Exception* thrown = new NumberFormatException("12x");
  delete thrown;
  Exception* plain = new Exception("%s", "heap");
  delete plain;
  AInteger* number = new AInteger(3);
  EXPECT_EQ(number->getValue(), 3);
  delete number;
  AComponentLog* log = new AComponentLog("heap");
  delete log;
  Monitor* monitor = new Monitor();
  monitor->fastLock();
  MonitorLock* lock = new MonitorLock(*monitor);  // takes over the hold
  delete lock;                                    // and lets it go
  // The monitor goes after the lock, whose destructor still unlocks the mutex inside it.
  delete monitor;
  ALog* sink = new ALog("heap");
  delete sink;
  char name[] = "heap";
  TOVClient* client = new TOVClient(name, 0);
  delete client;
}

// Sends the request back as the reply. *size is left as it came, so the reply has the length of
// the request; -2 says that it does not fit into maxReceive bytes.
int echoFunction(int* size, int maxReceive, void* data, void* receive) {
  if (*size > maxReceive)
    return -2;
  std::memcpy(receive, data, static_cast<size_t>(*size));
  return 0;
}

TEST(DeclaredRuntime, StoreClientFieldsFromEachConstructor) {
  char name[] = "abi-client";
  Held<TOVClient> named([&] { return TOVClient(name, 3); });
  TOVClient& client = named.get();
  EXPECT_FALSE(client.m_bInitialized);
  ASSERT_NE(client.m_name, nullptr);
  EXPECT_STREQ(client.m_name, "abi-client");
  EXPECT_NE(client.m_name, name) << "the client keeps a copy";
  EXPECT_EQ(client.m_initArg, 3);
  EXPECT_EQ(client.m_log.m_name, "TOVClient");
  EXPECT_EQ(client.m_log.m_baseLog, nullptr);
  EXPECT_TRUE(client.m_log.m_bEnabled);

  Held<TOVClient> fromNull([&] { return TOVClient(NULL, 4); });
  // A null name stays null here, while ALog turns it into an empty text.
  EXPECT_EQ(fromNull.get().m_name, nullptr);
  EXPECT_EQ(fromNull.get().m_initArg, 4);
  Held<TOVClient> fromNullptr([&] { return TOVClient(nullptr, 5); });
  EXPECT_EQ(fromNullptr.get().m_name, nullptr);

  FileSink out;
  client.setLog(out.sink.get());
  EXPECT_EQ(client.m_log.m_baseLog, &out.sink.get());
  EXPECT_EQ(client.initialize(), 1);
  // This is the check that shows success, because initialize() returns 1 even when the store could
  // not be set up.
  EXPECT_TRUE(client.m_bInitialized);
}

TEST(DeclaredRuntime, StoreClientOperations) {
  setenv("TLOG_OUTPUT", "none", 1);
  FileSink out;
  // Declared before held, so the client is destroyed first and can still take its log out of a
  // living parent.
  AComponentLog parent("parent", out.sink.get());
  char name[] = "abi-client";
  Held<TOVClient> held([&] { return TOVClient(name, 0); });
  TOVClient& client = held.get();
  client.setLog(out.sink.get());
  client.setLog(parent);
  EXPECT_EQ(client.initialize(), 1);

  EXPECT_FALSE(client.ConfigFromFile(NULL));
  EXPECT_FALSE(client.ConfigFromFile(nullptr));
  char defaults[] = "/tmp/rp-abi-defaults-XXXXXX";
  const int fd = mkstemp(defaults);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(client.ConfigFromFile(defaults));
  unlink(defaults);

  // Expects a store that does not hold 5 under this name yet; otherwise the first write would
  // already answer false.
  EXPECT_TRUE(client.setProperty("abi_int", 5, true));
  EXPECT_FALSE(client.setProperty("abi_int", 5, true)) << "an equal value is not written";
  EXPECT_FALSE(client.setProperty(NULL, 5, true));
  int number = 0;
  EXPECT_TRUE(client.getProperty("abi_int", number));
  EXPECT_EQ(number, 5);
  EXPECT_FALSE(client.getProperty(nullptr, number));

  EXPECT_TRUE(client.setProperty("abi_bool", true, true));
  EXPECT_FALSE(client.setProperty(nullptr, true, true));
  bool flag = false;
  EXPECT_TRUE(client.getProperty("abi_bool", flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(client.getProperty(NULL, flag));

  char text[] = "hello";
  EXPECT_TRUE(client.setProperty("abi_text", text, true));
  // The cast picks the char* overload, which has to pass the null on to the check in the const
  // char* one.
  EXPECT_FALSE(client.setProperty("abi_text", static_cast<char*>(NULL), true));
  EXPECT_FALSE(client.setProperty(nullptr, text, true));
  char value[65] = {};
  EXPECT_EQ(client.getProperty("abi_text", value), 1);
  EXPECT_STREQ(value, "hello");
  EXPECT_EQ(client.getProperty(NULL, value), 0);
  EXPECT_EQ(client.getProperty("abi_text", static_cast<char*>(nullptr)), 0);

  // Too small on purpose: "hello" needs 6 bytes with its NUL, so the read must replace the array.
  int size = 2;
  char* grown = new char[size];
  EXPECT_EQ(client.getProperty("abi_text", &grown, size), 0);
  EXPECT_STREQ(grown, "hello");
  EXPECT_EQ(client.getProperty(nullptr, &grown, size), -3);
  EXPECT_EQ(client.getProperty("abi_text", static_cast<char**>(NULL), size), -3);
  // Frees the array the library allocated, not the one made above, so both sides must share the
  // same new[] and delete[].
  delete[] grown;

  char secret[] = "s3cret";
  EXPECT_TRUE(client.setPropertyCrypt("abi_secret", secret, true));
  EXPECT_FALSE(client.setPropertyCrypt("abi_secret", static_cast<char*>(nullptr), true));
  EXPECT_FALSE(client.setPropertyCrypt(NULL, secret, true));
  // getPropertyCrypt fills 255 bytes whatever the length of the secret, so the array may not be
  // smaller.
  char opened[255];
  EXPECT_EQ(client.getPropertyCrypt("abi_secret", opened), 1);
  EXPECT_STREQ(opened, "s3cret");
  EXPECT_EQ(client.getPropertyCrypt(nullptr, opened), 0);
  EXPECT_EQ(client.getPropertyCrypt("abi_secret", NULL), 0);

  // A named variable, because registerCallback takes the address of the pointer; it stays alive
  // through the calls below.
  int (*function)(int*, int, void*, void*) = echoFunction;
  char functionName[] = "abi_echo";
  client.registerCallback(functionName, &function);
  client.registerCallback(NULL, &function);
  client.registerCallback(nullptr, nullptr);
  client.registerCallback(functionName, NULL);
  char sent[] = "ping";
  char received[16] = {};
  int receivedSize = -1;
  // Five bytes are "ping" and its NUL. The -1 set before shows that receivedSize is really
  // written.
  EXPECT_EQ(client.callFunction("abi_echo", 5, sent, sizeof received, receivedSize, received), 0);
  EXPECT_EQ(receivedSize, 5);
  EXPECT_STREQ(received, "ping");
  // Room for 1 byte against a request of 5: the -2 of echoFunction must come back unchanged.
  EXPECT_EQ(client.callFunction(functionName, 5, sent, 1, receivedSize, received), -2);
  EXPECT_EQ(client.callFunction(NULL, 0, nullptr, 0, receivedSize, nullptr), -3);
  EXPECT_EQ(client.callFunction(nullptr, 0, nullptr, 0, receivedSize, nullptr), -3);

  char event[] = "gui_event_rp_config_changed";
  EXPECT_TRUE(client.notifyEvent(event, 1, nullptr));
  EXPECT_TRUE(client.notifyEvent("gui_event_rp_config_changed", 0, NULL));
  EXPECT_FALSE(client.notifyEvent(NULL, 0, nullptr));
  EXPECT_FALSE(client.notifyEvent(nullptr, 0, nullptr));
}

}  // namespace
