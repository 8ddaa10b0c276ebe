// Listing and counting spreadsheets on the real catalogue. The fixture is made through the Drive
// store with libzoltsheet as its indexer plug-in, so every write is in the catalogue when it
// returns: an owner (alice), a user she shares with "ro" (bob), a user in a group she shares with
// "rw" (dave, group "ops"), a user with no grant (carol), and the anonymous viewer of a public
// spreadsheet. Every case is listed and counted; the count must agree with the list.
#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "sheet/sheet.h"
#include "support/catalogue_indexer.h"

namespace zoltsh::testing {
namespace {

// Runs ZOLT_SH_SHEET::List, GetTotal and GetFromDB against a catalogue that SetUp seeds with seven
// spreadsheets, two tags and two shortcut lists, and checks ids, permissions and record fields for
// each viewer. SetUp writes through ZOLT_DRIVE_OBJECT::Create, so the sheet table is full before
// its row count of 7 is checked. List collects one call's output into a Listed, Param adds the
// requester to a parameter text, and Find picks a record by id. Default listings are newest first
// by mtime (a4 4000, d1 3500, a3 3000, b2 2500, a2 2000, b1 1500, a1 1000), so alice reads a4, d1,
// a3, a2, b1, a1.
constexpr unsigned kDave = 2004;  // group "ops"
constexpr unsigned kOpsGid = 3003;

// Parses a JSON literal for a case; on a parse failure it reports the text and still returns
// whatever v holds, so the case then fails on its expectations.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// Holds the outcome of one List call: result is List's return value (the number of records, or -1
// on refused input), and ids and perms are kept in listing order.
struct Listed {
  int result = 0;
  std::vector<std::string> ids;
  std::vector<std::string> perms;
  std::vector<ZOLTSHSheetPtr> records;
};

class SheetListTest : public CatalogueTest {
 protected:
  // The indexer is registered before any write so each Create is in the catalogue when it returns;
  // the ops group is added before dave is placed in it.
  void SetUp() override {
    CatalogueTest::SetUp();
    // A failed base SetUp has already reported, so seeding stops here instead of writing into an
    // unusable catalogue.
    if (HasFatalFailure()) return;
    // An empty string means the indexer registered; any other text is its error message.
    ASSERT_EQ(RegisterCatalogueIndexer(root_.dir()), "");
    std::string error;
    ASSERT_TRUE(ZOLT::Account::AddGroup("ops", kOpsGid, &error)) << error;
    AddUser("dave", kDave, {"ops"});

    // a2 grants user 2002 (bob) ro and group 3003 (ops) rw, so dave reaches it only through his
    // group.
    const std::string sharedA2 =
        R"({"enabled": true, "vexo_user": {"2002": {"perm": "ro", "inherit": false}},
            "vexo_group": {"3003": {"perm": "rw", "inherit": false}}})";
    // Arguments are id, owner, title, parent folder, ctime, mtime, acl and metatext; titles and
    // times differ so that each sort key gives a different order.
    Sheet("a1", kAlice, "budget", "f1", 100, 1000, "{}", R"({"tag": ["tA"]})");
    Sheet("a2", kAlice, "alpha", "f2", 300, 2000, sharedA2, R"({"tag": ["tA"], "encrypt": true})");
    Sheet("a3", kAlice, "zeta", "f1", 200, 3000,
          R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})");
    // a4 is in alice's bin but still grants bob ro; the cases check that the bin hides it from
    // him.
    Sheet("a4", kAlice, "trash", "f1", 400, 4000,
          R"({"enabled": true, "vexo_user": {"2002": {"perm": "ro", "inherit": false}}})", "{}",
          true);
    // b1 grants user 2001 rw, which is why alice lists it with perm rw.
    Sheet("b1", kBob, "cash", "f3", 150, 1500,
          R"({"enabled": true, "vexo_user": {"2001": {"perm": "rw", "inherit": false}}})",
          R"({"tag": ["tB"]})");
    // b2 keeps an empty acl, so only bob sees it until FollowsTheStoresWrites shares it.
    Sheet("b2", kBob, "bobs", "f3", 250, 2500);
    // d1 grants group 3001 ro; alice's ro on d1 comes from that group grant.
    Sheet("d1", kDave, "dave's", "f4", 350, 3500,
          R"({"enabled": true, "vexo_group": {"3001": {"perm": "ro", "inherit": false}}})");
    // Tags have an owner; tA tags a1 and a2 through their metatext, and a record shows only the
    // tags the viewer owns.
    Object("tA", "tag", kAlice, R"({"title": "work", "color": "red"})");
    Object("tB", "tag", kBob, R"({"title": "home", "color": "blue"})");
    // The shortcut filter matches ids in the viewer's own list, so alice gets a2 and b1 and bob
    // only a2.
    Object("2001_Tabvale_in_shortcut", "shortcut", kAlice, R"({"id": ["a2", "b1"]})");
    Object("2002_Tabvale_in_shortcut", "shortcut", kBob, R"({"id": ["a2"]})");
    // Only the seven Sheet calls add rows here. ASSERTs inside the static helpers return only from
    // the helper, so this count is what stops the test after a failed write.
    ASSERT_EQ(db_.Value("SELECT count(*) FROM sheet"), "7");
    // Sets the sheet error state back to code 1, so each test reads codes from its own calls; a
    // miss in GetFromDB leaves this value in place.
    ZOLTSHErrSetEx(1, "setup", 0, "reset");
  }

  // Creates one spreadsheet as requester 0 with a fixed commit message. A recycled sheet also gets
  // text.parent_id set to old-<parent>, which its record returns from GetOldParentId.
  static void Sheet(const std::string& id, unsigned owner, const std::string& title,
                    const std::string& parent, long ctime, long mtime,
                    const std::string& acl = "{}", const std::string& metatext = "{}",
                    bool recycle = false) {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = owner;
    req["category"] = "sheet";
    req["parent_id"] = parent;
    req["ctime"] = static_cast<Json::Int64>(ctime);
    req["mtime"] = static_cast<Json::Int64>(mtime);
    req["text"]["title"] = title;
    req["text"]["brief"] = "about " + title;
    req["text"]["recycle"] = recycle;
    if (recycle) req["text"]["parent_id"] = "old-" + parent;
    req["metatext"] = J(metatext);
    req["acl"] = J(acl);
    req["commit_msg"] = J(R"({"editors": [1]})");
    ZOLT_DRIVE_OBJECT obj;
    // A failure returns only from this helper; SetUp's row count catches the missing sheet.
    ASSERT_TRUE(obj.Create(req)) << id << " " << ZOLTDriveErrCodeGet();
  }
  // Creates a non-sheet object such as a tag or a shortcut list; its content comes only from
  // metatext.
  static void Object(const std::string& id, const std::string& category, unsigned owner,
                     const std::string& metatext) {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = owner;
    req["category"] = category;
    req["metatext"] = J(metatext);
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.Create(req)) << id << " " << ZOLTDriveErrCodeGet();
  }

  // Copies each record's id and perm and wraps every returned pointer in records, so the sheets
  // stay reachable after the call. With explicitOnly false, public spreadsheets the viewer holds
  // no grant on are listed too.
  static Listed List(const Json::Value& param, bool explicitOnly = true) {
    Listed out;
    std::vector<ZOLT_SH_SHEET*> raw;
    out.result = ZOLT_SH_SHEET::List(raw, param, explicitOnly);
    for (ZOLT_SH_SHEET* sheet : raw) {
      out.ids.push_back(sheet->GetObjectId());
      out.perms.push_back(sheet->GetPerm());
      out.records.emplace_back(sheet);
    }
    return out;
  }
  // The requester is set after parsing, so it overrides any requester in extra; it is passed as
  // given, so -1 and out-of-range numbers reach List unchanged.
  static Json::Value Param(const Json::Value& requester, const std::string& extra = "{}") {
    Json::Value param = J(extra);
    param["requester"] = requester;
    return param;
  }
  // Linear search over records; returns null when the id is not in that viewer's list.
  static const ZOLT_SH_SHEET* Find(const Listed& listed, const std::string& id) {
    for (const ZOLTSHSheetPtr& sheet : listed.records) {
      if (sheet->GetObjectId() == id) return sheet.get();
    }
    return nullptr;
  }
};

using Ids = std::vector<std::string>;

// Every mode, filter, filter_not, sort and page for each viewer; GetTotal is checked against the
// list (without paging) for the explicit-only cases, as the management service lists.
TEST_F(SheetListTest, ListsAndCountsWhatEachViewerMaySee) {
  // One listing case: the requester, the parameter text, whether only explicit grants count, and
  // the ids expected in order.
  struct Case {
    Json::Int64 requester;
    const char* param;
    bool explicitOnly;
    Ids expected;
    int total;  // GetTotal; -1: the size of expected
  };
  const Json::Int64 alice = kAlice, bob = kBob, dave = kDave, carol = kCarol;
  // Title sorts descending unless asked otherwise; asc gives alpha, budget, cash, dave's, trash,
  // zeta, that is a2, a1, b1, d1, a4, a3. An unknown sort key or direction keeps the mtime order.
  // Pages take a slice of the full order: limit 2 offset 1 on a4, d1, a3, a2, b1, a1 gives d1, a3,
  // and the total stays 6. A limit or offset of the wrong kind, such as "2" or 1.5, is ignored
  // rather than refused. Requester -1 and 4294967295 both act as the anonymous viewer.
  const Case cases[] = {
      // No mode: own (the bin included), shared by user and by group; newest first.
      {alice, "{}", true, {"a4", "d1", "a3", "a2", "b1", "a1"}, -1},
      {alice, "{}", false, {"a4", "d1", "a3", "a2", "b1", "a1"}, -1},
      {bob, "{}", true, {"b2", "a2", "b1"}, -1},  // a4 is in alice's bin: not for bob
      {bob, "{}", false, {"a3", "b2", "a2", "b1"}, -1},
      {dave, "{}", true, {"d1", "a2"}, -1},
      {carol, "{}", true, {}, -1},
      {carol, "{}", false, {"a3"}, -1},
      {-1, "{}", true, {"a3"}, -1},
      {-1, "{}", false, {"a3"}, -1},
      {4294967295LL, "{}", true, {"a3"}, -1},
      // Modes.
      {alice, R"({"mode": "self"})", true, {"a4", "a3", "a2", "a1"}, -1},
      {alice, R"({"mode": "self", "filter": {"sharing": true}})", true, {"a3", "a2"}, -1},
      {alice, R"({"mode": "self", "filter": {"sharing": false}})", true, {"a1"}, -1},
      {alice, R"({"mode": "self", "filter_not": {"sharing": true}})", true, {"a1"}, -1},
      {alice, R"({"mode": "self", "filter_not": {"sharing": false}})", true, {"a3", "a2"}, -1},
      {alice, R"({"mode": "self", "filter": {"owner": 2002}})", true, {"a4", "a3", "a2", "a1"}, -1},
      {alice, R"({"mode": "other"})", true, {"d1", "b1"}, -1},
      {bob, R"({"mode": "other"})", true, {"a2"}, -1},
      {alice, R"({"mode": "public"})", true, {"a3"}, -1},
      {carol, R"({"mode": "public"})", true, {"a3"}, -1},
      {-1, R"({"mode": "self"})", true, {}, -1},
      {alice, R"({"mode": "nonsense"})", true, {"a4", "d1", "a3", "a2", "b1", "a1"}, -1},
      {alice, R"({"mode": 5})", true, {"a4", "d1", "a3", "a2", "b1", "a1"}, -1},
      // filter.
      {alice, R"({"filter": {"recycle": true}})", true, {"a4"}, -1},
      {alice, R"({"filter": {"recycle": false}})", true, {"d1", "a3", "a2", "b1", "a1"}, -1},
      {alice, R"({"filter": {"encrypt": true}})", true, {"a2"}, -1},
      {alice, R"({"filter": {"encrypt": false}})", true, {"a4", "d1", "a3", "b1", "a1"}, -1},
      {alice, R"({"filter": {"owner": 2002}})", true, {"b1"}, -1},
      {alice, R"({"filter": {"parent_id": "f1"}})", true, {"a4", "a3", "a1"}, -1},
      {alice, R"({"filter": {"parent_id": ["f2", "f3"]}})", true, {"a2", "b1"}, -1},
      {alice, R"({"filter": {"object_id": "a2"}})", true, {"a2"}, -1},
      {alice, R"({"filter": {"object_id": ["a1", "b2", "x'y"]}})", true, {"a1"}, -1},
      {alice, R"({"filter": {"object_id": []}})", true, {}, -1},
      {alice, R"({"filter": {"shortcut": true}})", true, {"a2", "b1"}, -1},
      {bob, R"({"filter": {"shortcut": 0}})", true, {"a2"}, -1},
      {alice,
       R"({"filter": {"shortcut": true}, "field": {"shortcut": true, "tag": true}})",
       true,
       {"a2", "b1"},
       -1},
      {alice, R"({"filter": {"tag": "tA"}})", true, {"a2", "a1"}, -1},
      {bob, R"({"filter": {"tag": "tA"}})", true, {"a2"}, -1},
      {alice, R"({"filter": {"tag": "none"}})", true, {}, -1},
      {alice, R"({"filter": {"tag": "tA", "shortcut": 1, "encrypt": true}})", true, {"a2"}, -1},
      // filter_not.
      {alice, R"({"filter_not": {"recycle": true}})", true, {"d1", "a3", "a2", "b1", "a1"}, -1},
      {alice, R"({"filter_not": {"owner": 2001}})", true, {"d1", "b1"}, -1},
      {alice, R"({"filter_not": {"parent_id": "f1"}})", true, {"d1", "a2", "b1"}, -1},
      {alice, R"({"filter_not": {"parent_id": ["f1", "f2"]}})", true, {"d1", "b1"}, -1},
      {alice, R"({"filter_not": {"object_id": "a4"}})", true, {"d1", "a3", "a2", "b1", "a1"}, -1},
      {alice,
       R"({"filter_not": {"object_id": []}})",
       true,
       {"a4", "d1", "a3", "a2", "b1", "a1"},
       -1},
      {alice,
       R"({"filter": {"parent_id": "f1"}, "filter_not": {"object_id": ["a4", "a1"]}})",
       true,
       {"a3"},
       -1},
      // Sorts.
      {alice,
       R"({"sort_by": "title", "sort_direction": "ASC"})",
       true,
       {"a2", "a1", "b1", "d1", "a4", "a3"},
       -1},
      {alice, R"({"sort_by": "title"})", true, {"a3", "a4", "d1", "b1", "a1", "a2"}, -1},
      {alice,
       R"({"sort_by": "ctime", "sort_direction": "desc"})",
       true,
       {"a4", "d1", "a2", "a3", "b1", "a1"},
       -1},
      {alice,
       R"({"sort_by": "ctime", "sort_direction": "aSc"})",
       true,
       {"a1", "b1", "a3", "a2", "d1", "a4"},
       -1},
      {alice,
       R"({"sort_by": "mtime", "sort_direction": "asc"})",
       true,
       {"a1", "b1", "a2", "a3", "d1", "a4"},
       -1},
      {alice,
       R"({"sort_by": "owner", "sort_direction": "sideways"})",
       true,
       {"a4", "d1", "a3", "a2", "b1", "a1"},
       -1},
      {alice,
       R"({"sort_by": 3, "sort_direction": []})",
       true,
       {"a4", "d1", "a3", "a2", "b1", "a1"},
       -1},
      // Pages: the result is the page's size, the count the whole.
      {alice, R"({"limit": 2, "offset": 1})", true, {"d1", "a3"}, 6},
      {alice, R"({"limit": 2})", true, {"a4", "d1"}, 6},
      {alice, R"({"offset": 4})", true, {"b1", "a1"}, 6},
      {alice, R"({"limit": 10, "offset": 20})", true, {}, 6},
      {alice, R"({"limit": 0})", true, {}, 6},
      {alice, R"({"limit": "2", "offset": 1.5})", true, {"a4", "d1", "a3", "a2", "b1", "a1"}, 6},
      {alice,
       R"({"sort_by": "title", "sort_direction": "asc", "limit": 3, "offset": 3})",
       true,
       {"d1", "a4", "a3"},
       6},
      {alice,
       R"({"mode": "self", "field": {"tag": true}, "limit": 2, "offset": 1})",
       true,
       {"a3", "a2"},
       4},
      {alice, R"({"offset": 9223372036854775807})", true, {}, 6},
  };
  // The result must equal the number of expected ids, which shows that List returns the size of
  // the page and not the size of the whole match.
  for (const Case& c : cases) {
    // Non-explicit cases are marked "public" in the trace so that a failure names the mode.
    SCOPED_TRACE(std::to_string(c.requester) + " " + c.param + (c.explicitOnly ? "" : " public"));
    const Json::Value param = Param(c.requester, c.param);
    Listed listed = List(param, c.explicitOnly);
    EXPECT_EQ(listed.result, static_cast<int>(c.expected.size()));
    EXPECT_EQ(listed.ids, c.expected);
    // GetTotal takes no explicitOnly flag, so it is compared only with explicit-only listings; in
    // paged cases it counts the whole match.
    if (c.explicitOnly) {
      EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(param),
                c.total >= 0 ? c.total : static_cast<int>(c.expected.size()));
    }
  }
}

// The permission of each viewer, by user grant, group grant and public grant.
TEST_F(SheetListTest, EachRecordCarriesTheViewersPermission) {
  struct Case {
    Json::Int64 requester;
    const char* param;
    bool explicitOnly;
    Ids perms;  // in listing order
  };
  // Owner outranks any grant. Alice reads d1 as ro through group 3001 and b1 as rw through her
  // user grant. In public mode, or with no grant at all, a public sheet reads ro, even for its
  // owner on a3.
  const Case cases[] = {
      {kAlice, "{}", true, {"owner", "ro", "owner", "owner", "rw", "owner"}},
      {kBob, "{}", true, {"owner", "ro", "owner"}},
      {kDave, "{}", true, {"owner", "rw"}},
      {kBob, "{}", false, {"ro", "owner", "ro", "owner"}},
      {kAlice, R"({"mode": "public"})", true, {"ro"}},
      {-1, "{}", true, {"ro"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requester) + " " + c.param);
    EXPECT_EQ(List(Param(c.requester, c.param), c.explicitOnly).perms, c.perms);
  }
}

// A record from a row: the fields, the acl as each viewer may see it, tags, shortcuts.
TEST_F(SheetListTest, RecordsShowTheSharingSettingsEachViewerMaySee) {
  // Selects every optional column, so tags, shortcut, commit message and old parent id are all
  // read.
  const std::string fields =
      R"({"field": {"tag": true, "shortcut": true, "commit_msg": true, "old_parent_id": true,
          "link_id": true, "attachment": true}})";
  Listed mine = List(Param(kAlice, fields));
  // Alice sees six of the seven sheets; b2 is bob's and is not shared.
  ASSERT_EQ(mine.result, 6);
  const ZOLT_SH_SHEET* a2 = Find(mine, "a2");
  ASSERT_NE(a2, nullptr);
  EXPECT_TRUE(a2->GetAvailable());
  EXPECT_EQ(a2->GetTitle(), "alpha");
  EXPECT_EQ(a2->GetBrief(), "about alpha");
  EXPECT_EQ(a2->GetParentId(), "f2");
  EXPECT_EQ(a2->GetOwner(), kAlice);
  EXPECT_EQ(a2->GetCreateTime(), 300);
  EXPECT_EQ(a2->GetModifyTime(), 2000);
  EXPECT_TRUE(a2->GetEncrypt());
  EXPECT_FALSE(a2->GetRecycle());
  EXPECT_TRUE(a2->GetShortcut());
  EXPECT_FALSE(a2->GetVersion().empty());
  EXPECT_EQ(a2->GetCommitMsg(), J(R"({"editors": [1]})"));
  // Only tags owned by the viewer are expanded; bob's view of the same a2 gives an empty array.
  EXPECT_EQ(a2->GetTag(), J(R"([{"object_id": "tA", "title": "work", "color": "red"}])"));
  EXPECT_EQ(a2->GetViewer(), kAlice);
  // The owner sees users and groups by name.
  EXPECT_EQ(a2->GetAcl(), J(R"({"enabled": true, "public": null,
                                "vexo_user": {"2002": {"name": "bob"}},
                                "vexo_group": {"3003": {"name": "ops"}}})"));
  const ZOLT_SH_SHEET* a4 = Find(mine, "a4");
  ASSERT_NE(a4, nullptr);
  EXPECT_TRUE(a4->GetRecycle());
  EXPECT_EQ(a4->GetOldParentId(), "old-f1");
  EXPECT_FALSE(Find(mine, "a1")->GetShortcut());
  // a3 has no tag metatext, so a selected tag field reads as an empty array rather than null.
  EXPECT_EQ(Find(mine, "a3")->GetTag(), J("[]"));
  // An acl stored as {} comes back as {}, with no enabled or public keys added.
  EXPECT_EQ(Find(mine, "a1")->GetAcl(), J("{}"));
  // d1 is shared with alice's group "sales": she sees that group, not dave's users.
  EXPECT_EQ(Find(mine, "d1")->GetAcl(),
            J(R"({"enabled": true, "public": null, "vexo_group": {"3001": {"name": "sales"}}})"));

  // bob (ro by user grant) sees no users and no group he is not in; no tags of alice's.
  Listed bobs = List(Param(kBob, fields));
  const ZOLT_SH_SHEET* bobA2 = Find(bobs, "a2");
  ASSERT_NE(bobA2, nullptr);
  // A non-owner sees only enabled and public; even the user entry naming bob himself is dropped.
  EXPECT_EQ(bobA2->GetAcl(), J(R"({"enabled": true, "public": null})"));
  Json::Value out;
  // toJson with a tag selection and dumpJson with a null selection are both checked, so neither
  // output path may show bob more than GetAcl does.
  ASSERT_TRUE(bobA2->toJson(J(R"({"tag": true})"), out));
  EXPECT_EQ(out["tag"], J("[]"));
  ASSERT_TRUE(bobA2->dumpJson(Json::Value(), out));
  EXPECT_FALSE(out["acl"].isMember("vexo_user"));
  EXPECT_FALSE(out["acl"].isMember("vexo_group"));

  // dave (rw through "ops") sees his group only.
  Listed daves = List(Param(kDave, fields));
  const ZOLT_SH_SHEET* daveA2 = Find(daves, "a2");
  ASSERT_NE(daveA2, nullptr);
  // The rw comes from the group grant; dave sees the group that gave it but not bob's user entry.
  EXPECT_EQ(daveA2->GetPerm(), "rw");
  EXPECT_EQ(daveA2->GetAcl(),
            J(R"({"enabled": true, "public": null, "vexo_group": {"3003": {"name": "ops"}}})"));
  ASSERT_TRUE(daveA2->dumpJson(Json::Value(), out));
  EXPECT_FALSE(out["acl"].isMember("vexo_user"));

  // The anonymous viewer gets no sharing settings at all.
  Listed anon = List(Param(-1, fields));
  // Only the public a3 is listed for the anonymous viewer.
  ASSERT_EQ(anon.result, 1);
  EXPECT_TRUE(anon.records[0]->GetAcl().isNull());
  // Requester -1 is held as the largest 32-bit unsigned value, the same viewer as requester
  // 4294967295 in the listing cases.
  EXPECT_EQ(anon.records[0]->GetViewer(), 4294967295u);
  ASSERT_TRUE(anon.records[0]->dumpJson(Json::Value(), out));
  // GetAcl is null, but the dumped acl is an empty object.
  EXPECT_EQ(out["acl"], J("{}"));

  // Without the field selection the optional columns are not read.
  Listed plain = List(Param(kAlice));
  const ZOLT_SH_SHEET* plainA2 = Find(plain, "a2");
  EXPECT_TRUE(plainA2->GetTag().isNull());
  EXPECT_FALSE(plainA2->GetShortcut());
  EXPECT_TRUE(plainA2->GetCommitMsg().isNull());
  EXPECT_TRUE(plainA2->GetEncrypt());
  Listed noBrief = List(Param(kAlice, R"({"field": {"brief": false, "encrypt": false}})"));
  EXPECT_EQ(Find(noBrief, "a2")->GetBrief(), "");
  EXPECT_FALSE(Find(noBrief, "a2")->GetEncrypt());
}

// Input of the wrong kind is refused before any statement runs; nothing is appended.
TEST_F(SheetListTest, RefusesBadInputWithItsCode) {
  struct Case {
    const char* param;  // "requester" is alice unless the case sets it
    int code;
  };
  // Code 1006 covers values of the wrong kind or out of range: filters that are not objects,
  // owners that are not integers, flags that are not booleans, negative or over-range limit and
  // offset, and requesters that are not integers in range (-1 is accepted, while -2 and 2^40 are
  // not). Code 1009 covers ids or tags that hold a NUL character.
  const Case cases[] = {
      {R"({"filter": "a1"})", 1006},
      {R"({"filter": ["a1"]})", 1006},
      {R"({"filter_not": 5})", 1006},
      {R"({"mode": "self", "filter": true})", 1006},
      {R"({"mode": "other", "filter_not": "x"})", 1006},
      {R"({"filter": {"owner": "2001"}})", 1006},
      {R"({"filter": {"owner": 1.5}})", 1006},
      {R"({"filter_not": {"owner": true}})", 1006},
      {R"({"filter": {"recycle": "yes"}})", 1006},
      {R"({"filter": {"encrypt": 1}})", 1006},
      {R"({"filter_not": {"recycle": null}})", 1006},
      {R"({"filter": {"object_id": [1, 2]}})", 1006},
      {R"({"filter": {"object_id": ["a1", null]}})", 1006},
      {R"({"filter_not": {"parent_id": 5}})", 1006},
      {R"({"filter_not": {"object_id": {"a": 1}}})", 1006},
      {R"({"filter": {"tag": 7}})", 1006},
      {R"({"filter": {"tag": ["tA"]}})", 1006},
      {R"({"mode": "self", "filter": {"sharing": "yes"}})", 1006},
      {R"({"mode": "self", "filter_not": {"sharing": 0}})", 1006},
      {R"({"limit": -1})", 1006},
      {R"({"offset": -5})", 1006},
      {R"({"limit": 18446744073709551615})", 1006},
      {R"({"offset": 9223372036854775808})", 1006},
      {R"({"requester": "alice"})", 1006},
      {R"({"requester": -2})", 1006},
      {R"({"requester": 1099511627776})", 1006},
      {R"({"requester": null})", 1006},
      {R"({"requester": true})", 1006},
      {R"({"filter": {"object_id": ["a1\u0000x"]}})", 1009},
      {R"({"filter": {"object_id": "a1\u0000x"}})", 1009},
      {R"({"filter": {"tag": "t\u0000"}})", 1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    Json::Value param = J(c.param);
    // Cases without their own requester get alice's, so they fail on the bad field and not on a
    // missing requester.
    if (!param.isMember("requester")) param["requester"] = kAlice;
    std::vector<ZOLT_SH_SHEET*> out;
    // A refused call returns -1 and appends nothing to out.
    EXPECT_EQ(ZOLT_SH_SHEET::List(out, param, true), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ZOLTSHErrCodeGet(), c.code);
    // The reset lets the next check show that GetTotal sets the same code by itself.
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    // Paging cases skip the count because GetTotal does not page, as the paged listing cases show
    // with a total of 6.
    if (std::string(c.param).find("limit") == std::string::npos &&
        std::string(c.param).find("offset") == std::string::npos) {
      EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(param), 0);
      EXPECT_EQ(ZOLTSHErrCodeGet(), c.code);
    }
    ZOLT_SH_SHEET::Destruct(out);
  }
  std::vector<ZOLT_SH_SHEET*> out;
  // A parameter with no requester is refused; GetTotal refuses a parameter that is not an object
  // with the same code.
  EXPECT_EQ(ZOLT_SH_SHEET::List(out, J("{}"), true), -1);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(J("[]")), 0);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
}

// Quotes in ids and tag ids are values, never statement text; a list of 10,000 ids is one
// statement that works.
TEST_F(SheetListTest, IdsWithQuotesAndLongIdListsAreJustValues) {
  // Each text is searched as a literal id. None matches a sheet, so every list and count must be
  // zero and the table must still hold seven rows.
  const char* hostile[] = {"a1' OR '1'='1", "a1'); DROP TABLE sheet; --", "\\'", "a1\"", "'"};
  for (const char* id : hostile) {
    SCOPED_TRACE(id);
    for (const char* key : {"object_id", "parent_id", "tag"}) {
      Json::Value param = Param(kAlice);
      param["filter"][key] = id;
      EXPECT_EQ(List(param).result, 0);
      EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(param), 0);
      Json::Value list = Param(kAlice);
      // A tag filter must be a string, so for the tag key the array form goes to object_id
      // instead.
      list["filter"][key == std::string("tag") ? "object_id" : key].append(id);
      EXPECT_EQ(List(list).result, 0);
    }
  }
  EXPECT_EQ(db_.Value("SELECT count(*) FROM sheet"), "7");

  Json::Value many(Json::arrayValue);
  // Every generated id holds a quote and matches nothing; a1, appended last, is the only hit.
  for (int i = 0; i < 10000; ++i) many.append("id-'" + std::to_string(i));
  many.append("a1");
  Json::Value in = Param(kAlice);
  in["filter"]["object_id"] = many;
  EXPECT_EQ(List(in).ids, Ids({"a1"}));
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(in), 1);
  Json::Value notIn = Param(kAlice);
  notIn["filter_not"]["object_id"] = many;
  notIn["filter_not"]["parent_id"] = many;
  // filter_not drops only a1 by object_id. No parent id is in the list, so alice's other five
  // remain in mtime order.
  EXPECT_EQ(List(notIn).ids, Ids({"a4", "d1", "a3", "a2", "b1"}));
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(notIn), 5);
}

// The listing follows the store: a spreadsheet shared, unshared, moved to the bin and deleted.
TEST_F(SheetListTest, FollowsTheStoresWrites) {
  // Applies the members given in the text to an existing object through the store, as requester 0.
  auto set = [](const std::string& id, const std::string& members) {
    Json::Value req = J(members);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_TRUE(obj.Set(req)) << ZOLTDriveErrCodeGet();
  };
  const Json::Value carol = Param(kCarol);
  // carol starts with no grant on any sheet.
  EXPECT_EQ(List(carol).result, 0);
  set("b2",
      R"({"acl": {"enabled": true, "vexo_user": {"2003": {"perm": "rw", "inherit": false}}}})");
  EXPECT_EQ(List(carol).ids, Ids({"b2"}));
  // The perm in the grant is the perm the listing reports.
  EXPECT_EQ(List(carol).perms, Ids({"rw"}));
  set("b2", R"({"text": {"recycle": true}})");
  // Moving b2 to the bin hides it from carol despite her grant, while its owner still finds it
  // with the recycle filter.
  EXPECT_EQ(List(carol).result, 0);
  EXPECT_EQ(List(Param(kBob, R"({"filter": {"recycle": true}})")).ids, Ids({"b2"}));
  set("b2", R"({"text": {"recycle": false}})");
  // Once b2 is out of the bin, carol's grant counts again.
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(carol), 1);
  set("b2", R"({"acl": {}})");
  // An empty acl removes the grant.
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(carol), 0);
  Json::Value del(Json::objectValue);
  del["ns"] = "Tabvale";
  del["id"] = "a2";
  del["requester"] = 0;
  // Deleting a2 removes it from the tag results and from dave's view, so his count falls to d1
  // alone.
  ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(del));
  EXPECT_EQ(List(Param(kAlice, R"({"filter": {"tag": "tA"}})")).ids, Ids({"a1"}));
  EXPECT_EQ(ZOLT_SH_SHEET::GetTotal(Param(kDave)), 1);
}

TEST_F(SheetListTest, GetFromDBReadsOneRowForNoViewer) {
  // A sheet built from a null value has no viewer: it still reads the row, but gets perm deny and
  // a null acl.
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  ASSERT_TRUE(sheet->GetFromDB(J(R"({"object_id": "a2"})")));
  EXPECT_TRUE(sheet->GetAvailable());
  EXPECT_EQ(sheet->GetTitle(), "alpha");
  EXPECT_EQ(sheet->GetOwner(), kAlice);
  EXPECT_TRUE(sheet->GetEncrypt());
  EXPECT_TRUE(sheet->GetAcl().isNull());
  EXPECT_EQ(sheet->GetPerm(), "deny");
  EXPECT_TRUE(sheet->GetTag().isNull());

  ZOLTSHSheetPtr tagged(ZOLT_SH_SHEET::Construct(Json::Value()));
  // Tags are read only when the field object asks for them.
  ASSERT_TRUE(tagged->GetFromDB(J(R"({"object_id": "a1", "field": {"tag": true}})")));
  EXPECT_EQ(tagged->GetTag(), J(R"([{"object_id": "tA", "title": "work", "color": "red"}])"));

  ZOLTSHErrSetEx(1, "test", 0, "reset");
  ZOLTSHSheetPtr none(ZOLT_SH_SHEET::Construct(Json::Value()));
  // A quoted id is taken literally and matches no row. A missing id returns false without setting
  // a code, so the code stays at the reset value 1.
  EXPECT_FALSE(none->GetFromDB(J(R"({"object_id": "a1' OR '1'='1"})")));
  EXPECT_FALSE(none->GetFromDB(J(R"({"object_id": "missing", "field": {"tag": true}})")));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1);
  EXPECT_FALSE(none->GetAvailable());
  // An object_id that is not a string is refused with 1006.
  EXPECT_FALSE(none->GetFromDB(J(R"({"object_id": 5})")));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
}

}  // namespace
}  // namespace zoltsh::testing
