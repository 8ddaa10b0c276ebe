// An indexer plug-in for the indexer's tests (contract: drive/zolt_drive_index_plugin.h).
//
// It derives nothing. Every call appends one JSON line to <root>/test-indexer/calls.jsonl (one
// write in append mode, so lines of several processes never mix):
//   {"fn": "index" | "remove" | "index_all" | "check", "ns", "id", "param" (index), "object"
//    (remove), "version" (index: the version of the object the plug-in found, "" when it was
//    gone), "batch" (entries of the list call it came in, 0 for a single call), "rc", "pid",
//    "euid", "ms" (wall clock)}
// A list call (built with ZOLT_TEST_INDEXER_LISTS only) gives one line per entry.
//
// Control files in <root>/test-indexer/, read at every call:
//   fail   {"count": N, "id": ID, "fn": FN}: the next N calls (all of them for -1) that concern ID
//          and FN (either absent: any) fail with 1; decremented under an flock
//   kill   an entry point's name: the process kills itself (SIGKILL) inside that entry point,
//          after writing its line with "rc": "killed"
//   check  what zolt_drive_index_check returns (0 when absent)
//   write_on_index  an object id X: indexing any other object first writes metatext
//          {"touched_by": id} to X through the store (a plug-in that writes from inside a call)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"

namespace {

std::string Dir() { return ZOLTRootDir() + "/test-indexer"; }

std::string ReadText(const std::string& path) {
  ZOLTUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!fd.valid()) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Whether this call must fail (and counts it).
bool ShouldFail(const std::string& fn, const std::string& id) {
  ZOLTUniqueFd fd(::open((Dir() + "/fail").c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return false;
  ::flock(fd.get(), LOCK_EX);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  Json::Value rule;
  if (!Json::fromString(rule, text) || !rule.isObject()) return false;
  if (rule["id"].isString() && rule["id"].asString() != id) return false;
  if (rule["fn"].isString() && rule["fn"].asString() != fn) return false;
  const int count = rule["count"].asInt();
  if (count == 0) return false;
  if (count > 0) {
    rule["count"] = count - 1;
    const std::string out = Json::toString(rule);
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), out.data(), out.size(), 0) < 0) {
      return false;
    }
  }
  return true;
}

void Record(Json::Value line) {
  line["pid"] = static_cast<int>(::getpid());
  line["euid"] = static_cast<unsigned>(::geteuid());
  line["ms"] = static_cast<Json::Int64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  std::string text = Json::toString(line) + "\n";
  ::mkdir(Dir().c_str(), 0700);
  ZOLTUniqueFd fd(
      ::open((Dir() + "/calls.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (fd.valid()) (void)!::write(fd.get(), text.data(), text.size());
}

void MaybeKill(Json::Value line, const std::string& fn) {
  std::string kill = ReadText(Dir() + "/kill");
  while (!kill.empty() && (kill.back() == '\n' || kill.back() == ' ')) kill.pop_back();
  if (kill != fn) return;
  line["rc"] = "killed";
  Record(std::move(line));
  ::kill(::getpid(), SIGKILL);
}

// The current version of the object as the plug-in finds it, "" when it is gone.
std::string CurrentVersion(const char* ns, const char* id) {
  Json::Value request(Json::objectValue);
  request["ns"] = ns;
  request["id"] = id;
  request["requester"] = 0;
  request["field"]["text"] = false;
  request["field"]["metatext"] = false;
  ZOLT_DRIVE_OBJECT object;
  return object.Get(request) ? object.get_ref_version() : std::string();
}

Json::Value Parsed(const char* text) {
  Json::Value v;
  if (!Json::fromString(v, text)) v = "<not JSON>";
  return v;
}

int Index(const char* ns, const char* id, const Json::Value& param, int batch, bool fail) {
  Json::Value line(Json::objectValue);
  line["fn"] = "index";
  line["ns"] = ns;
  line["id"] = id;
  line["param"] = param;
  line["batch"] = batch;
  line["version"] = CurrentVersion(ns, id);
  std::string target = ReadText(Dir() + "/write_on_index");
  if (!target.empty() && target != id) {
    Json::Value request(Json::objectValue);
    request["ns"] = ns;
    request["id"] = target;
    request["metatext"]["touched_by"] = id;
    ZOLT_DRIVE_OBJECT touched;
    line["nested_write"] = touched.Set(request);
  }
  MaybeKill(line, "index");
  const int rc = fail || ShouldFail("index", id) ? 1 : 0;
  line["rc"] = rc;
  Record(std::move(line));
  return rc;
}

int Remove(const char* ns, const char* id, const Json::Value& object, int batch, bool fail) {
  Json::Value line(Json::objectValue);
  line["fn"] = "remove";
  line["ns"] = ns;
  line["id"] = id;
  line["object"] = object;
  line["batch"] = batch;
  ZOLT_DRIVE_OBJECT rebuilt;
  line["object_rebuilt"] = rebuilt.fromJson(object);
  MaybeKill(line, "remove");
  const int rc = fail || ShouldFail("remove", id) ? 1 : 0;
  line["rc"] = rc;
  Record(std::move(line));
  return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zolt_drive_index_object(
    const char* ns, const char* id, const char* param_json) {
  return Index(ns, id, Parsed(param_json), 0, false);
}

extern "C" __attribute__((visibility("default"))) int zolt_drive_remove_object(
    const char* ns, const char* id, const char* object_json) {
  return Remove(ns, id, Parsed(object_json), 0, false);
}

extern "C" __attribute__((visibility("default"))) int zolt_drive_index_all(const char* ns) {
  Json::Value line(Json::objectValue);
  line["fn"] = "index_all";
  line["ns"] = ns;
  MaybeKill(line, "index_all");
  const int rc = ShouldFail("index_all", "") ? 1 : 0;
  line["rc"] = rc;
  Record(std::move(line));
  return rc;
}

extern "C" __attribute__((visibility("default"))) int zolt_drive_index_check(const char* ns) {
  const std::string text = ReadText(Dir() + "/check");
  const int rc = text.empty() ? 0 : std::stoi(text);
  Json::Value line(Json::objectValue);
  line["fn"] = "check";
  line["ns"] = ns;
  line["rc"] = rc;
  Record(std::move(line));
  return rc;
}

#ifdef ZOLT_TEST_INDEXER_LISTS
extern "C" __attribute__((visibility("default"))) int zolt_drive_index_objects(
    const char* ns, const char* changes_json) {
  const Json::Value changes = Parsed(changes_json);
  const bool fail = ShouldFail("index_objects", "");
  int rc = fail ? 1 : 0;
  for (const Json::Value& c : changes) {
    if (Index(ns, c["id"].asString().c_str(), c["param"], static_cast<int>(changes.size()), fail))
      rc = 1;
  }
  return rc;
}

extern "C" __attribute__((visibility("default"))) int zolt_drive_remove_objects(
    const char* ns, const char* objects_json) {
  const Json::Value objects = Parsed(objects_json);
  const bool fail = ShouldFail("remove_objects", "");
  int rc = fail ? 1 : 0;
  for (const Json::Value& o : objects) {
    if (Remove(ns, o["id"].asString().c_str(), o, static_cast<int>(objects.size()), fail)) rc = 1;
  }
  return rc;
}
#endif
