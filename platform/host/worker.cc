/*
 * Runs one worker process: it loads the handler modules into a table keyed by API name, version
 * and method, reports readiness, then serves calls one at a time over its channel. ServeCall reads
 * two frames and validates the envelope. It picks the handler and runs the optional check and the
 * handler with standard output going to a fresh capture file and the request's environment set. It
 * restores the starting identity and turns the response into an Answer: error, JSON data, download
 * descriptor or parsed raw output. After the parent's acknowledgement the callbacks run, and
 * ServeOne trims the heap and chooses 'R' or 'Q'.
 */
#include "host/worker.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "host/channel.h"
#include "host/host_errors.h"
#include "json/json_text.h"
#include "webapi/api_polling.h"
#include "webapi/cgi.h"
#include "webapi/webapi.h"

namespace ZOLT::Host {
namespace {

constexpr char kExtraAuthEnv[] = "HTTP_X_EXTRA_AUTH_PARAMS";
constexpr char kRemoteAddrEnv[] = "REMOTE_ADDR";
// Only this much of the capture file is searched for the end of the header block; an answer whose
// blank line comes later is refused as malformed.
constexpr size_t kMaxHeaderBlock = 64 * 1024;
// A call whose body exceeded 1 MiB triggers malloc_trim afterwards, as does resident memory above
// 64 MiB (see ServeOne).
constexpr size_t kTrimAfterBody = 1u << 20;
constexpr size_t kTrimAboveRss = 64u << 20;

using Fd = ZOLTUniqueFd;

// A row can hold a check without a handler when only the check table names its key; ServeCall then
// answers with the version error.
struct Row {
  APIHandler handler = nullptr;
  APICheckHandler check = nullptr;
};

using Key = std::tuple<std::string, int, std::string>;

// apis and methods are filled from the method table alone, so ServeCall can tell an unknown API
// from an unknown method from an unknown version.
struct Table {
  std::map<Key, Row> rows;
  std::set<std::string> apis;
  std::set<std::pair<std::string, std::string>> methods;
};

struct DlClose {
  void operator()(void* handle) const { ::dlclose(handle); }
};

bool LoadModules(const std::vector<std::string>& modules, Table& table,
                 std::vector<std::unique_ptr<void, DlClose>>& handles, std::string& error) {
  for (const std::string& path : modules) {
    // RTLD_NOW makes an unresolved symbol fail here at start instead of during a call; RTLD_LOCAL
    // keeps one module's symbols out of the lookups of modules loaded later.
    std::unique_ptr<void, DlClose> handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle) {
      const char* why = ::dlerror();
      error = "cannot load " + path + ": " + (why ? why : "?");
      return false;
    }
    auto getTable = reinterpret_cast<ZOLTGetAPITableFn>(::dlsym(handle.get(), "GetAPITable"));
    auto getCheck =
        reinterpret_cast<ZOLTGetAPICheckTableFn>(::dlsym(handle.get(), "GetAPICheckTable"));
    if (getTable == nullptr) {
      error = path + " has no GetAPITable";
      return false;
    }
    // The table ends at the first entry with a null name; entries without a method or handler are
    // skipped.
    for (const APIHandlerInfo* info = getTable(); info != nullptr && info->szName != nullptr;
         ++info) {
      if (info->szMethod == nullptr || info->handler == nullptr) continue;
      Key key{info->szName, info->version, info->szMethod};
      // A row made earlier by a check entry alone has no handler yet, so it still takes this one.
      if (table.rows.count(key) && table.rows[key].handler != nullptr) {
        ZOLTSyslog(LOG_WARNING, "host/worker:%d %s %d %s served twice; the first module wins",
                   __LINE__, info->szName, info->version, info->szMethod);
        continue;
      }
      table.rows[key].handler = info->handler;
      table.apis.insert(info->szName);
      table.methods.emplace(info->szName, info->szMethod);
    }
    if (getCheck != nullptr) {
      for (const APICheckHandlerInfo* info = getCheck(); info != nullptr && info->szName != nullptr;
           ++info) {
        if (info->szMethod == nullptr || info->check == nullptr) continue;
        Key key{info->szName, info->version, info->szMethod};
        // For checks too the first module wins, here without a log line.
        if (table.rows[key].check == nullptr) table.rows[key].check = info->check;
      }
    }
    // On an early return above, only this module's handle is closed here; those already moved into
    // handles stay with the caller.
    handles.push_back(std::move(handle));
  }
  return true;
}

// Builds {"success": false, "error": {"code": code}}, adding "errors" only when detail is not
// null.
Json::Value ErrorBody(int code, const Json::Value& detail) {
  Json::Value body(Json::objectValue);
  body["success"] = false;
  body["error"]["code"] = code;
  if (!detail.isNull()) body["error"]["errors"] = detail;
  return body;
}

// What the worker sends back for one call.
struct Answer {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int fd = -1;  // borrowed: body from this descriptor instead of `body`
  // With fd set, the body is length bytes starting at offset, and SendAnswer sends an empty inline
  // frame.
  off_t offset = 0;
  off_t length = 0;
};

Answer JsonAnswer(const Json::Value& body) {
  Answer answer;
  answer.body = Json::toString(body);
  return answer;
}

Answer ErrorAnswer(int code, const Json::Value& detail = Json::Value()) {
  return JsonAnswer(ErrorBody(code, detail));
}

// Accepts only HTTP token characters: "X-Trace" passes, "X Trace" fails on the space.
bool ValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                                 std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses the CGI-style header block at the start of the capture file: header lines ("Status:"
// sets the status), an empty line, then the body.
bool ParseRawOutput(int fd, Answer& answer) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Reads at most kMaxHeaderBlock bytes; pread at offset 0 leaves the file position where the
  // handler's writes ended.
  std::string head(std::min<off_t>(st.st_size, kMaxHeaderBlock), '\0');
  if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return false;
  size_t pos = 0;
  // Without a Content-Type line the body goes out as text/plain.
  answer.contentType = "text/plain";
  for (;;) {
    size_t eol = head.find('\n', pos);
    // Reaching the end of the block read without an empty line means the header block never ended,
    // which is malformed.
    if (eol == std::string::npos) return false;
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 1;
    // A trailing CR is dropped, so CRLF and bare LF line ends both work.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (!ValidHeaderName(name)) return false;
    for (unsigned char c : value) {
      // Control characters other than tab are refused, so a value cannot carry a line break into
      // the reply's headers.
      if (c < 0x20 && c != '\t') return false;
    }
    std::string lower = Lower(name);
    if (lower == "status") {
      // atoi reads the leading number, so "404 Not Found" gives 404; a non-numeric value gives 0
      // and fails the range check.
      int status = std::atoi(value.c_str());
      if (status < 100 || status > 599) return false;
      answer.status = status;
    } else if (lower == "content-type") {
      answer.contentType = value;
    } else if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection") {
      // framing is the host's
    } else {
      // Other headers pass through in their order, duplicates included.
      answer.headers.emplace_back(name, value);
    }
  }
  // Example: "Status: 404\r\nContent-Type: text/html\r\n\r\n<body>" gives status 404, type
  // text/html, offset 40 and length 6. The answer borrows fd, which ServeCall keeps open until the
  // answer is sent.
  answer.offset = static_cast<off_t>(pos);
  answer.length = st.st_size - answer.offset;
  answer.fd = fd;
  return true;
}

// Opens an unnamed root-only file for one call's standard output.
int OpenCaptureFile() {
  std::string dir = OutputDir();
  // O_TMPFILE makes a file with no name, gone when its last descriptor closes; only the three
  // errors listed fall through to the named file below, any other failure returns -1.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // File systems without O_TMPFILE: a named file made exclusively and removed at once.
  char name[64];
  std::snprintf(name, sizeof(name), "/out-%d-%ld", static_cast<int>(::getpid()),
                static_cast<long>(::random()));
  std::string path = dir + name;
  // O_EXCL makes an existing name fail rather than reuse that file; unlinking at once leaves only
  // the descriptor.
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Standard output of the worker goes to `fd` while the object lives, then back to where it was.
class StdoutCapture {
 public:
  explicit StdoutCapture(int fd) {
    // Both the C stdio and the iostream buffers are flushed before the swap, so earlier output
    // lands on the old descriptor.
    std::fflush(stdout);
    std::cout.flush();
    // The original descriptor is kept as a duplicate; if dup fails, saved_ stays -1 and standard
    // output is not switched back.
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    // Flushing here pushes the handler's buffered output into the capture file before
    // ParseRawOutput reads it.
    std::fflush(stdout);
    std::cout.flush();
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

 private:
  int saved_ = -1;
};

// Sets HTTP_X_EXTRA_AUTH_PARAMS and REMOTE_ADDR (the client's address) for one call; always unset
// afterwards, so no call sees another's.
class RequestEnv {
 public:
  RequestEnv(const Json::Value& extra, const Json::Value& remote) {
    ::unsetenv(kExtraAuthEnv);
    ::unsetenv(kRemoteAddrEnv);
    // Both are cleared first, so a missing or non-string value leaves the variable unset rather
    // than holding the previous call's value; an empty address also stays unset.
    if (extra.isString()) ::setenv(kExtraAuthEnv, extra.asCString(), 1);
    if (remote.isString() && !remote.asString().empty()) {
      ::setenv(kRemoteAddrEnv, remote.asCString(), 1);
    }
  }
  ~RequestEnv() {
    ::unsetenv(kExtraAuthEnv);
    ::unsetenv(kRemoteAddrEnv);
  }
  RequestEnv(const RequestEnv&) = delete;
  RequestEnv& operator=(const RequestEnv&) = delete;
};

bool SendAnswer(Channel& channel, const Answer& answer) {
  Json::Value meta(Json::objectValue);
  meta["status"] = answer.status;
  meta["content_type"] = answer.contentType;
  meta["headers"] = Json::Value(Json::arrayValue);
  for (const auto& [name, value] : answer.headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(name);
    pair.append(value);
    meta["headers"].append(pair);
  }
  meta["fd"] = answer.fd >= 0;
  meta["offset"] = static_cast<Json::Int64>(answer.offset);
  meta["length"] = static_cast<Json::Int64>(answer.length);
  // Two frames always go out, the second empty when the body travels as a descriptor, which then
  // follows them.
  if (!channel.SendFrame(Json::toString(meta)) ||
      !channel.SendFrame(answer.fd >= 0 ? std::string() : answer.body)) {
    return false;
  }
  return answer.fd < 0 || channel.SendFd(answer.fd);
}

void RunCallbacks(const APIResponse& response) {
  for (const auto& [fn, arg] : response.GetCallbacks()) {
    // Each callback's exception is logged and swallowed, so one failing callback neither skips the
    // rest nor ends the worker.
    try {
      fn(arg);
    } catch (const std::exception& e) {
      ZOLTSyslog(LOG_ERR, "host/worker:%d a response callback threw: %s", __LINE__, e.what());
    } catch (...) {
      ZOLTSyslog(LOG_ERR, "host/worker:%d a response callback threw", __LINE__);
    }
  }
}

// The identity the worker started with; every call ends in it again.
struct Identity {
  uid_t euid = ::geteuid();
  gid_t egid = ::getegid();
  // getgroups(0) gives the count; the list is then resized to what the second call returned.
  std::vector<gid_t> groups = [] {
    std::vector<gid_t> out(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    if (!out.empty())
      out.resize(static_cast<size_t>(::getgroups(static_cast<int>(out.size()), out.data())));
    return out;
  }();
};

// A handler that left its identity switched must not hand it to the next call: switch back, or
// end the worker when that fails.
void RestoreIdentity(const Identity& identity) {
  // Only the effective uid and gid are compared; the groups are reset only when one of them
  // differs.
  if (::geteuid() == identity.euid && ::getegid() == identity.egid) return;
  ZOLTSyslog(LOG_ERR, "host/worker:%d a call left the identity %u/%u; restoring", __LINE__,
             static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid()));
  // The uid goes back first, so setegid and setgroups run with the starting user's rights; _exit
  // skips atexit handlers and destructors.
  if (::seteuid(identity.euid) != 0 || ::setegid(identity.egid) != 0 ||
      ::setgroups(identity.groups.size(), identity.groups.data()) != 0) {
    ZOLTSyslog(LOG_ERR, "host/worker:%d cannot restore the identity [%m]; ending", __LINE__);
    ::_exit(3);
  }
}

// Resident memory of this process, from /proc/self/statm.
size_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  // Example: 5000 resident pages of 4096 bytes give 20480000 bytes; an unreadable file gives 0,
  // which never triggers a trim or an end.
  return n == 2 ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Serves one call up to and including its response callbacks; false when the channel failed (the
// worker then ends). *bodySize: the size of the call's body.
bool ServeCall(Channel& channel, const Table& table, const Identity& identity, size_t* bodySize) {
  std::string metaText;
  std::string bodyText;
  if (!channel.RecvFrame(metaText) || !channel.RecvFrame(bodyText)) return false;
  *bodySize = bodyText.size();
  Json::Value meta;
  Json::Value envelope;
  // Malformed meta ends the worker, while a malformed body below only earns kErrBadRequest.
  if (!Json::fromString(meta, metaText) || !meta.isObject()) return false;

  APIResponse response;
  Answer answer;
  Fd capture;
  // The envelope needs a string api and method, an integer version, and params that are absent,
  // null or an object.
  bool parsed = Json::fromString(envelope, bodyText) && envelope.isObject() &&
                envelope["api"].isString() && envelope["method"].isString() &&
                envelope["version"].isInt() &&
                (envelope["params"].isNull() || envelope["params"].isObject());
  const Row* row = nullptr;
  if (!parsed) {
    answer = ErrorAnswer(kErrBadRequest);
  } else {
    std::string api = envelope["api"].asString();
    std::string method = envelope["method"].asString();
    int version = envelope["version"].asInt();
    auto it = table.rows.find(Key{api, version, method});
    // The order decides the error: if API A has get only at version 1, A/put gives
    // kErrNoSuchMethod, and A/get at version 2 gives kErrBadVersion, as does a row holding only a
    // check.
    if (!table.apis.count(api)) {
      answer = ErrorAnswer(kErrNoSuchAPI);
    } else if (!table.methods.count({api, method})) {
      answer = ErrorAnswer(kErrNoSuchMethod);
    } else if (it == table.rows.end() || it->second.handler == nullptr) {
      answer = ErrorAnswer(kErrBadVersion);
    } else {
      row = &it->second;
    }
  }

  if (row != nullptr) {
    // Each call gets its own capture file, so no call's output mixes with another's.
    capture.reset(OpenCaptureFile());
    if (capture.get() < 0) {
      ZOLTSyslog(LOG_ERR, "host/worker:%d cannot open a capture file [%m]", __LINE__);
      answer = ErrorAnswer(kErrInternal);
    } else {
      Json::Value params =
          envelope["params"].isObject() ? envelope["params"] : Json::Value(Json::objectValue);
      APIRequest request(envelope["api"].asString(), envelope["version"].asInt(),
                         envelope["method"].asString(), std::move(params), meta["uid"].asUInt(),
                         meta["user"].asString(), meta["lang"].asString(),
                         meta["remote"].asString());
      HTTP::FileOutputerHelper::SetFastOutputEnabled(true);
      {
        RequestEnv env(meta["extra"], meta["remote"]);
        StdoutCapture redirect(capture.get());
        try {
          // A check returning false skips the handler; the response then holds whatever the check
          // set, or has no success and earns kErrNoAnswer.
          if (row->check == nullptr || row->check(&request, &response)) {
            row->handler(&request, &response);
          }
        } catch (const std::exception& e) {
          ZOLTSyslog(LOG_ERR, "host/worker:%d %s %s: exception: %s", __LINE__,
                     request.GetAPIName().c_str(), request.GetAPIMethod().c_str(), e.what());
          response.SetError(kErrHandlerThrew);
        } catch (...) {
          ZOLTSyslog(LOG_ERR, "host/worker:%d %s %s: exception", __LINE__,
                     request.GetAPIName().c_str(), request.GetAPIMethod().c_str());
          response.SetError(kErrHandlerThrew);
        }
      }
      // Restored before the answer is built, so the fstat and reads below run as the worker's own
      // identity.
      RestoreIdentity(identity);
      // The order of precedence is an error, then a missing success, then JSON data when output is
      // enabled, then a download descriptor, then whatever the handler printed.
      if (response.GetError() != 0) {
        answer = ErrorAnswer(response.GetError(), response.GetErrorDetail());
      } else if (!response.HasSuccess()) {
        ZOLTSyslog(LOG_ERR, "host/worker:%d %s %s ended without an answer", __LINE__,
                   request.GetAPIName().c_str(), request.GetAPIMethod().c_str());
        answer = ErrorAnswer(kErrNoAnswer);
      } else if (response.IsOutputEnabled()) {
        Json::Value body(Json::objectValue);
        body["success"] = true;
        body["data"] = response.GetData();
        answer = JsonAnswer(body);
      } else if (response.HasDownload() && response.GetDownload().fd) {
        APIResponse::Download& download = response.GetDownload();
        struct stat st {};
        if (::fstat(*download.fd, &st) != 0) {
          answer = ErrorAnswer(kErrInternal);
        } else {
          answer.contentType = download.mimeType;
          answer.headers = download.headers;
          // The descriptor belongs to the response, which lives until ServeCall returns, after
          // SendAnswer has passed the descriptor on.
          answer.fd = *download.fd;
          answer.length = st.st_size;
        }
      } else if (!ParseRawOutput(capture.get(), answer)) {
        ZOLTSyslog(LOG_ERR, "host/worker:%d %s %s wrote a malformed raw answer", __LINE__,
                   request.GetAPIName().c_str(), request.GetAPIMethod().c_str());
        answer = ErrorAnswer(kErrBadRawOutput);
      }
    }
  }

  // When the answer cannot be sent, the callbacks still run once before the worker ends.
  if (!SendAnswer(channel, answer)) {
    RunCallbacks(response);
    return false;
  }
  char ack = 0;
  // The byte's value, 'S' or 'F', is not examined; callbacks run after it either way, and only a
  // failed read ends the worker.
  bool acked = channel.RecvByte(ack);
  RunCallbacks(response);
  // Callbacks may switch identity too, so it is restored again before the next call.
  RestoreIdentity(identity);
  return acked;
}

// Serves one call, then reports ready ('R'), or 'Q' when the worker ends to give back memory that
// the heap keeps. False when the worker ends.
bool ServeOne(Channel& channel, const Table& table, const Identity& identity, size_t maxRss) {
  size_t bodySize = 0;
  if (!ServeCall(channel, table, identity, &bodySize)) return false;
  // The call's values are gone now; a large call leaves their memory in the heap's free lists.
  if (bodySize > kTrimAfterBody || ResidentBytes() > kTrimAboveRss) ::malloc_trim(0);
  // Measured after any trim, so only memory the heap could not give back counts against maxRss.
  const size_t rss = ResidentBytes();
  if (rss > maxRss) {
    ZOLTSyslog(LOG_INFO, "host/worker:%d resident memory %zu MiB after a call; ending", __LINE__,
               rss >> 20);
    // Whether 'Q' reaches the parent does not matter; the worker ends either way.
    channel.SendByte('Q');
    return false;
  }
  return channel.SendByte('R');
}

}  // namespace

std::string OutputDir() { return ZOLTRootPath("/var/run/zolt-webapi/out"); }

// First the worker asks for SIGKILL when its parent dies and ignores SIGPIPE, so a write to a
// closed channel fails and ends the serve loop instead of the process.
int RunWorker(int channelFd, const std::vector<std::string>& modules, int maxRssMiB) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::signal(SIGPIPE, SIG_IGN);
  // The channel is marked close-on-exec, so a program the worker runs does not inherit it.
  Channel channel(channelFd);
  ::fcntl(channelFd, F_SETFD, FD_CLOEXEC);
  // A background task started by a call must not hold the channel open after this worker's end.
  APIPolling::SetWorkerChannel(channelFd);
  Table table;
  std::vector<std::unique_ptr<void, DlClose>> handles;
  std::string error;
  Json::Value hello(Json::objectValue);
  bool loaded = LoadModules(modules, table, handles, error);
  // The extra-auth key is read now, so a handler that switched identity can still decrypt.
  if (loaded && !ZOLTCgiPrepareKey()) {
    loaded = false;
    error = "cannot read or make the extra-auth key";
  }
  hello["ok"] = loaded;
  if (!loaded) hello["error"] = error;
  // Exit status 2 means a module or the key failed, 1 that the hello could not be sent; Spawn
  // takes the load error from the hello's text.
  if (!channel.SendFrame(Json::toString(hello)) || !loaded) return loaded ? 1 : 2;
  // Captured only after loading, so every call is brought back to the identity the worker had when
  // it reported ready.
  Identity identity;
  // MiB to bytes: 256 gives 268435456.
  const size_t maxRss = static_cast<size_t>(maxRssMiB) << 20;
  while (ServeOne(channel, table, identity, maxRss)) {
  }
  // Modules stay loaded until exit: static destructors of a module may still be referenced
  // from callbacks or atexit handlers.
  for (auto& handle : handles) handle.release();
  return 0;
}

}  // namespace ZOLT::Host
