// Crashes: a writer killed between its commit and its indexing, a writer killed after journalling
// but before publishing, a journal cut short in the middle of an append. After the indexer's next
// run every committed change is handed over, nothing that was never committed is, and torn bytes
// are skipped and logged, never read as a change.
#include <boost/crc.hpp>
#include <filesystem>
#include <set>

#include "indexer_fixture.h"

namespace zoltsh::testing {
namespace {

using IndexerCrashTest = IndexerTest;

// Runs `write` in a child process that is SIGKILLed when it reaches the store's step `stage`.
void KillWriterAt(const char* stage, const std::function<void()>& write) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ZOLTDriveSetFaultHook([stage, fd = ready[1]](const char* at) {
      if (std::string(at) == stage) {
        (void)!::write(fd, "x", 1);
        for (;;) ::pause();  // killed here
      }
      return true;
    });
    write();
    ::_exit(3);  // the write must not get further
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer never reached " << stage;
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

struct KilledWrite {
  const char* name;
  std::function<void()> write;
  const char* id;  // the object the change concerns
  const char* fn;  // the call a committed write needs
};

const std::vector<KilledWrite>& Kinds() {
  static const std::vector<KilledWrite> kinds = {
      {"create",
       [] {
         Json::Value r = IndexerTest::Request("new", 7);
         r["text"]["title"] = "New";
         ZOLT_DRIVE_OBJECT obj;
         obj.Create(r);
       },
       "new", "index"},
      {"set",
       [] {
         Json::Value r = IndexerTest::Request("doc", 7);
         r["metatext"]["tag"] = J(R"(["t1"])");
         ZOLT_DRIVE_OBJECT obj;
         obj.Set(r);
       },
       "doc", "index"},
      {"copy",
       [] {
         Json::Value r = IndexerTest::Request("doc", 7);
         r["new_id"] = "new";
         ZOLT_DRIVE_OBJECT obj;
         obj.Copy(r);
       },
       "new", "index"},
      {"delete", [] { ZOLT_DRIVE_OBJECT::Delete(IndexerTest::Request("doc", 7)); }, "doc",
       "remove"},
  };
  return kinds;
}

TEST_F(IndexerCrashTest, AWriterKilledBetweenCommitAndIndexingIsCaughtUpByTheIndexer) {
  for (const KilledWrite& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    Make("doc", 7, R"({"title": "Doc"})", R"({"tag": []})");
    ClearCalls();
    KillWriterAt("committed", kind.write);
    // The write is published, its change only journalled.
    EXPECT_EQ(ZOLTDriveIDIsExist(kNs, kind.id), std::string(kind.fn) == "index");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Status()["pending"].asUInt64(), 1u);

    ProgramResult r = Indexer({"--once"});
    EXPECT_EQ(r.status, 0) << r.out << IndexerLog();
    EXPECT_EQ(J(r.out)["indexed"], 1);
    const std::vector<Json::Value> handed = Handed(kind.fn);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["id"], kind.id);
    if (std::string(kind.fn) == "index") {
      EXPECT_EQ(handed[0]["version"], Show(kind.id)["version"]);
    } else {
      EXPECT_EQ(handed[0]["object"]["version"], "1");
    }
    EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
    for (const char* id : {"doc", "new"}) ZOLT_DRIVE_OBJECT::Delete(Req(id));
  }
}

TEST_F(IndexerCrashTest, AWriterKilledBeforePublishingLeavesNothingToHandOver) {
  for (const KilledWrite& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    Make("doc", 7, R"({"title": "Doc"})", R"({"tag": []})");
    ClearCalls();
    KillWriterAt("journal-appended", kind.write);
    // Nothing was published: the new object does not exist, the old one is as it was.
    EXPECT_FALSE(ZOLTDriveIDIsExist(kNs, "new"));
    EXPECT_EQ(Show("doc")["version"], "1");
    EXPECT_EQ(Status()["pending"].asUInt64(), 1u);

    ProgramResult r = Indexer({"--once"});
    EXPECT_EQ(r.status, 0) << r.out << IndexerLog();
    // No removal of an object that is still there, no call for one that never existed; a set
    // that never happened may re-derive the object as it is, which changes nothing.
    EXPECT_TRUE(Handed("remove").empty());
    for (const Json::Value& call : Handed("index")) {
      EXPECT_EQ(call["id"], "doc");
      EXPECT_EQ(call["version"], "1");
    }
    EXPECT_EQ(Status()["pending"].asUInt64(), 0u);
    ZOLT_DRIVE_OBJECT::Delete(Req("doc"));
  }
}

TEST_F(IndexerCrashTest, ADeleteAndACreateOfTheSameIdAreHandedOverInOrder) {
  for (const char* plugin : {ZOLT_TEST_INDEXER_PLUGIN, ZOLT_TEST_INDEXER_LISTS_PLUGIN}) {
    SCOPED_TRACE(plugin);
    Configure(plugin);
    ClearCalls();
    {
      SkipOwnIndexing skip;
      Make("doc", 7, R"({"title": "Old"})", "{}", R"({"category": "sheet"})");
      ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req("doc")));
      Make("doc", 8, R"({"title": "New"})", "{}", R"({"category": "tag"})");
    }
    EXPECT_TRUE(Cycle().Clean());
    const std::vector<Json::Value> handed = Handed();
    ASSERT_GE(handed.size(), 2u);
    // The old object's removal (as it was), then the new object; whatever the old create's
    // change did, it could only see the object as it is now.
    const Json::Value& removal = handed[handed.size() - 2];
    EXPECT_EQ(removal["fn"], "remove");
    EXPECT_EQ(removal["object"]["category"], "sheet");
    EXPECT_EQ(removal["object"]["owner"].asUInt(), 7u);
    EXPECT_EQ(handed.back()["fn"], "index");
    EXPECT_EQ(handed.back()["id"], "doc");
    ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req("doc")));
    EXPECT_TRUE(Cycle().Clean());
  }
}

TEST_F(IndexerCrashTest, AChangeIsNotHandedOverWhileItsWriteIsStillInProgress) {
  Configure(ZOLT_TEST_INDEXER_PLUGIN, R"({"writer_wait_ms": 200})");
  Make("a", 7, R"({"title": "A"})");
  Make("b", 7, R"({"title": "B"})");
  ClearCalls();
  // A writer of "a" stops after journalling its change, before publishing it.
  int reached[2], go[2];
  ASSERT_EQ(::pipe(reached), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZOLTDriveSetFaultHook([&](const char* at) {
      if (std::string(at) == "journal-appended") {
        char byte = 0;
        (void)!::write(reached[1], "x", 1);
        (void)!::read(go[0], &byte, 1);
      }
      return true;
    });
    Json::Value r = Request("a", 7);
    r["metatext"]["tag"] = J(R"(["t"])");
    ZOLT_DRIVE_OBJECT obj;
    ::_exit(obj.Set(r) ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(reached[0], &byte, 1), 1);
  // Another writer's pass meets that change: it must not hand it over before its write is
  // published (the plug-in would read the old version and the change would count as done).
  ASSERT_TRUE(Write("b", R"({"text": {"title": "B2"}})", 7));
  EXPECT_TRUE(Logged("its writer held the object longer than 200 ms"));
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {reached[0], reached[1], go[0], go[1]}) ::close(fd);

  EXPECT_TRUE(Cycle().Clean());
  bool sawA = false;
  for (const Json::Value& c : Handed()) {
    if (c["id"] != "a") continue;
    sawA = true;
    EXPECT_EQ(c["version"], "2") << "handed over before its write was published";
  }
  EXPECT_TRUE(sawA);
}

// The journal's frame, written independently from its description in drive_journal.h.
std::string Frame(uint64_t seq, const std::string& payload) {
  auto crc = [](const void* data, size_t size) {
    boost::crc_32_type c;
    c.process_bytes(data, size);
    return c.checksum();
  };
  std::string h(24, '\0');
  auto* p = reinterpret_cast<unsigned char*>(h.data());
  const unsigned char magic[4] = {0xFF, 0x5A, 0x4A, 0x01};
  std::memcpy(p, magic, 4);
  auto put = [](unsigned char* at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(p + 4, payload.size(), 4);
  put(p + 8, seq, 8);
  put(p + 16, crc(payload.data(), payload.size()), 4);
  put(p + 20, crc(p, 20), 4);
  return h + payload;
}

// The newest segment of the namespace's journal, its base and its size.
struct SegmentFile {
  std::string path;
  uint64_t base = 0;
  uint64_t size = 0;
};
SegmentFile Newest(const std::string& dir) {
  SegmentFile newest;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".jnl") continue;
    const uint64_t base = std::stoull(name.substr(0, 20));
    if (newest.path.empty() || base > newest.base) {
      newest = {e.path().string(), base, static_cast<uint64_t>(e.file_size())};
    }
  }
  return newest;
}

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST_F(IndexerCrashTest, TornBytesInTheJournalAreSkippedAndTheRestReplayed) {
  const std::string aWrite = R"({"op": "index", "id": "ghost", "version": "1", "param": null})";
  struct Torn {
    const char* name;
    // The bytes an append that died left at position `at`.
    std::function<std::string(uint64_t at)> bytes;
  };
  const std::vector<Torn> torn = {
      {"a frame cut in its payload", [&](uint64_t at) { return Frame(at, aWrite).substr(0, 40); }},
      {"a frame cut in its header", [&](uint64_t at) { return Frame(at, aWrite).substr(0, 10); }},
      {"a whole frame with a bad checksum",
       [&](uint64_t at) {
         std::string f = Frame(at, aWrite);
         f[30] ^= 1;
         return f;
       }},
      {"a frame of another position", [&](uint64_t at) { return Frame(at + 1, aWrite); }},
      {"zeros", [](uint64_t) { return std::string(300, '\0'); }},
      {"the magic alone, over and over",
       [](uint64_t) {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\xFF\x5A\x4A\x01";
         return s;
       }},
  };
  for (const Torn& t : torn) {
    SCOPED_TRACE(t.name);
    ClearCalls();
    log_.clear();
    {
      SkipOwnIndexing skip;
      Make("a", 7, R"({"title": "A"})");
      SegmentFile seg = Newest(JournalDir());
      Append(seg.path, t.bytes(seg.base + seg.size));
      Make("b", 7, R"({"title": "B"})");
      ASSERT_TRUE(Write("a", R"({"text": {"title": "A2"}})", 7));
    }
    ZOLTDriveIndexerReport report = Cycle();
    EXPECT_TRUE(report.Clean());
    std::set<std::string> ids;
    for (const Json::Value& c : Calls()) ids.insert(c["id"].asString());
    EXPECT_EQ(ids, (std::set<std::string>{"a", "b"})) << "never a change made of torn bytes";
    for (const Json::Value& c : Handed()) {
      EXPECT_EQ(c["version"], c["id"] == "a" ? "2" : "1");
    }
    EXPECT_TRUE(Logged("torn journal record")) << t.name;

    // The same bytes at the very end: the indexer cannot know at first whether an append is
    // still writing them; once it holds the journal's append lock it cuts them off.
    ClearCalls();
    log_.clear();
    {
      SkipOwnIndexing skip;
      Make("c", 7, R"({"title": "C"})");
      SegmentFile seg = Newest(JournalDir());
      Append(seg.path, t.bytes(seg.base + seg.size));
    }
    report = Cycle();
    EXPECT_TRUE(report.Clean());
    ASSERT_EQ(Handed().size(), 1u);
    EXPECT_EQ(Handed()[0]["id"], "c");
    EXPECT_TRUE(Logged("torn journal tail")) << t.name;
    // The journal goes on as if the torn append had never been.
    log_.clear();
    ClearCalls();
    ASSERT_TRUE(Write("c", R"({"text": {"title": "C2"}})", 7));
    ASSERT_EQ(Handed().size(), 1u);
    EXPECT_FALSE(Logged("torn"));
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req(id)));
    EXPECT_TRUE(Cycle().Clean());
  }
}

}  // namespace
}  // namespace zoltsh::testing
