// The executor over a document held in memory: finding sheets (visible, deleted, missing, not
// loaded), rejecting commands without stopping the batch, compound commands, and the editors it
// collects and merges into the index.
#include "snapshot/executor.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/zoltsh_error.h"
#include "json/json_text.h"
#include "snapshot/sheet.h"
#include "snapshot/spreadsheet.h"
#include "support/log_capture.h"

namespace {

using zoltsh::Executor;
using zoltsh::Sheet;
using zoltsh::SpreadSheet;

Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

std::string T(const Json::Value& v) { return Json::toString(v); }

// sh_1 and sh_3 visible and loaded, sh_2 deleted (its content still loaded), sh_4 visible but not
// loaded.
void FillDocument(SpreadSheet& doc) {
  // sh_2 is marked deleted in "sheets" and left out of "order", yet its content is loaded below;
  // the executor must still treat it as not found, while sh_4 is listed as visible but gets no
  // content at all.
  doc.index = J(R"({"maxIndex": 4, "order": ["sh_1", "sh_3", "sh_4"], "editors": [],
                    "schemaVersion": 1,
                    "sheets": {"sh_1": {"deleted": false, "title": "A"},
                               "sh_2": {"deleted": true, "title": "B"},
                               "sh_3": {"deleted": false, "title": "C"},
                               "sh_4": {"deleted": false, "title": "D"}}})");
  // doc.sheets[id] creates the entry before Sheet fills it through Init, so only these three ids
  // exist in doc.sheets and sh_4 stays absent, which later tests rely on to show that a lookup
  // never adds a sheet.
  for (const char* id : {"sh_1", "sh_2", "sh_3"}) Sheet(doc.sheets[id]).Init();
}

// The contents of all loaded sheets, as text, for comparing before and after.
std::map<std::string, std::string> Contents(const SpreadSheet& doc) {
  std::map<std::string, std::string> out;
  // std::map keeps the ids sorted, so two snapshots are equal only when the same sheets exist and
  // each has the same serialised text.
  for (const auto& [id, content] : doc.sheets) out[id] = T(content);
  return out;
}

std::string ValueAt(SpreadSheet& doc, const char* id, int row, int col) {
  // at() throws for an id with no loaded content, so this is only called for sh_1 and sh_3.
  return T(Sheet(doc.sheets.at(id)).GetValue(row, col));
}

// "value" command setting one cell to a text.
Json::Value SetCell(const char* id, int row, int col, const char* text) {
  // The change is one [row, col, text] triple; appending to the still-missing "changes" member
  // turns it into an array holding that triple.
  Json::Value c = J(R"({"cmd": "value"})");
  c["id"] = id;
  Json::Value change(Json::arrayValue);
  change.append(row);
  change.append(col);
  change.append(text);
  c["changes"].append(change);
  return c;
}

// The command is taken by value, so the caller's copy keeps no "uid".
Json::Value WithUid(Json::Value command, Json::Int64 uid) {
  command["uid"] = uid;
  return command;
}

// Prefix of every executor error line; each expected line below is built from it, so it must match
// the executor's text exactly.
const std::string kExec = "snapshot/executor ";

std::string NotFound(const std::string& id) {
  return kExec + "Sheet[" + id + "] Not found: sheet not found";
}
// The line ends with the command serialised by T, so a command is only matched if it serialises to
// the same text the executor logs.
std::string Invalid(const Json::Value& command, const std::string& message = "invalid parameter") {
  return kExec + "Invalid Parameter:" + message + " " + T(command);
}
std::string Unknown(const Json::Value& command) { return kExec + "Unknown command: " + T(command); }
std::string UnknownException(const Json::Value& command) {
  return kExec + "Unkown exception: " + T(command);
}

// True when line starts with "snapshot/executor Invalid Parameter:" and ends with the command.
bool IsInvalidLineFor(const std::string& line, const Json::Value& command) {
  // rfind with position 0 tests for a prefix, and the size check keeps compare from starting
  // before the string's start when the line is shorter than head and tail together; it is used
  // where the message between them is not fixed by the test.
  const std::string head = kExec + "Invalid Parameter:";
  const std::string tail = " " + T(command);
  return line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// Finding the sheet

TEST(ExecutorSheets, ABatchGoesOnPastADeletedSheet) {
  SpreadSheet doc;
  FillDocument(doc);
  const std::string deletedBefore = T(doc.sheets.at("sh_2"));
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_1", 0, 0, "one"), 1)));
  // A command on a deleted sheet still returns true: it is logged and skipped, so a caller's batch
  // keeps going and sh_3 is changed afterwards.
  EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_2", 0, 0, "two"), 2)));
  EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_3", 0, 0, "three"), 3)));
  EXPECT_EQ(ValueAt(doc, "sh_1", 0, 0), R"("one")");
  EXPECT_EQ(ValueAt(doc, "sh_3", 0, 0), R"("three")");
  EXPECT_EQ(T(doc.sheets.at("sh_2")), deletedBefore);
  EXPECT_EQ(log.ErrorLines(), std::vector<std::string>{NotFound("sh_2")});
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{1, 3}))
      << "a skipped command has no editor";
}

// What a case expects in the log: a single "Not found" line, or an "Unknown command" line followed
// by an "Invalid Parameter" line.
enum class Outcome { kNotFound, kUnknown };

// The cases show that the sheet is resolved before the command kind is checked: a bogus kind on a
// missing sheet gives only Not found and true, while an unknown kind on sh_1 gives false and two
// lines. Both "cmd" and "id" are matched case-sensitively ("Value", "SH_1"), and a missing or
// non-text "cmd" counts as unknown.
TEST(ExecutorSheets, LookupComesBeforeTheKind) {
  constexpr Outcome kNotFound = Outcome::kNotFound, kUnknown = Outcome::kUnknown;
  const struct {
    const char* command;
    bool result;
    Outcome log;
    const char* sheet;  // for kNotFound: the id in the line
  } cases[] = {
      {R"({"cmd":"bogus","id":"sh_1","uid":5})", false, kUnknown, ""},
      {R"({"cmd":"Value","id":"sh_1","changes":[[0,0,"x"]]})", false, kUnknown, ""},
      {R"({"id":"sh_1","changes":[[0,0,"x"]]})", false, kUnknown, ""},
      {R"({"cmd":5,"id":"sh_1","changes":[[0,0,"x"]]})", false, kUnknown, ""},
      {R"({"cmd":{"c":"value"},"id":"sh_1","changes":[[0,0,"x"]]})", false, kUnknown, ""},
      {R"({"cmd":"bogus","id":"sh_9","uid":5})", true, kNotFound, "sh_9"},
      {R"({"cmd":"bogus","id":"sh_2","uid":5})", true, kNotFound, "sh_2"},
      {R"({"cmd":"value","id":"sh_2","changes":[[0,0,"x"]],"uid":5})", true, kNotFound, "sh_2"},
      // In the index but not loaded.
      {R"({"cmd":"value","id":"sh_4","changes":[[0,0,"x"]],"uid":5})", true, kNotFound, "sh_4"},
      {R"({"cmd":"bogus","id":"sh_4"})", true, kNotFound, "sh_4"},
      // An id that is not a text reads as "".
      {R"({"cmd":"value","id":1,"changes":[[0,0,"x"]],"uid":5})", true, kNotFound, ""},
      {R"({"cmd":"value","id":["sh_1"],"changes":[[0,0,"x"]]})", true, kNotFound, ""},
      {R"({"cmd":"value","changes":[[0,0,"x"]]})", true, kNotFound, ""},
      {R"({"cmd":"value","id":"SH_1","changes":[[0,0,"x"]]})", true, kNotFound, "SH_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Every case gets a fresh document, executor and log capture, so nothing from an earlier case
    // carries over.
    SpreadSheet doc;
    FillDocument(doc);
    const auto before = Contents(doc);
    const Json::Value command = J(c.command);
    Executor executor(doc);
    zoltsh::testing::LogCapture log;
    EXPECT_EQ(executor.ExecuteCommand(command), c.result);
    EXPECT_EQ(Contents(doc), before);
    EXPECT_EQ(doc.sheets.count("sh_4"), 0u) << "a lookup must not load or create a sheet";
    if (c.log == kNotFound) {
      EXPECT_EQ(log.ErrorLines(), std::vector<std::string>{NotFound(c.sheet)});
    } else {
      // An unknown kind is logged twice and returns false, unlike a missing sheet, which returns
      // true.
      EXPECT_EQ(log.ErrorLines(), (std::vector<std::string>{Unknown(command), Invalid(command)}));
    }
    EXPECT_TRUE(executor.GetEditors().empty());
  }
}

TEST(ExecutorSheets, CommandsThatAreNotObjectsAreRejected) {
  // Of these texts only "{}" is an object; the others are rejected as invalid parameters before
  // any sheet is looked up.
  for (const char* text :
       {"null", "5", R"("value")", "[]", R"([{"cmd":"value","id":"sh_1"}])", "true", "{}"}) {
    SCOPED_TRACE(text);
    SpreadSheet doc;
    FillDocument(doc);
    const auto before = Contents(doc);
    const Json::Value command = J(text);
    Executor executor(doc);
    zoltsh::testing::LogCapture log;
    // result starts as true so that a throw, besides failing EXPECT_NO_THROW, also fails
    // EXPECT_FALSE below for the non-object cases.
    bool result = true;
    EXPECT_NO_THROW(result = executor.ExecuteCommand(command));
    const std::vector<std::string> lines = log.ErrorLines();
    if (command.isObject()) {
      // {} is an object: no "cmd" and no "id", so its sheet "" is looked up first.
      EXPECT_TRUE(result);
      EXPECT_EQ(lines, std::vector<std::string>{NotFound("")});
    } else {
      EXPECT_FALSE(result);
      ASSERT_EQ(lines.size(), 1u);
      // Only the two ends of the line are checked, since the message between them is not fixed
      // here.
      EXPECT_TRUE(IsInvalidLineFor(lines[0], command)) << lines[0];
    }
    EXPECT_EQ(Contents(doc), before);
    EXPECT_TRUE(executor.GetEditors().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Failures keep what was done

TEST(ExecutorFailures, AFailingCommandLeavesEarlierChanges) {
  SpreadSheet doc;
  FillDocument(doc);
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  // A range of three numbers is rejected as an invalid parameter, and no merge is kept, as the
  // empty "mergeCells" below shows.
  const Json::Value badMerge = J(R"({"cmd":"merge","id":"sh_1","range":[0,0,1],"uid":8})");
  // Insert data whose "border" part is not an array: the rows and the style stay.
  const Json::Value badInsert = J(R"({"cmd":"insert_row","id":"sh_1","index":1,"amount":2,
      "uid":9, "data":{"format":{"style":[[1,0,{"b":1}]],"border":{}}}})");
  const std::vector<std::pair<Json::Value, bool>> batch = {
      {WithUid(SetCell("sh_1", 0, 0, "a"), 1), true}, {badMerge, false},
      {WithUid(SetCell("sh_1", 5, 0, "b"), 2), true}, {badInsert, false},
      {WithUid(SetCell("sh_3", 0, 0, "c"), 3), true},
  };
  // Each command's own result is checked, and a false result does not stop the loop, so later
  // commands still run.
  for (const auto& [command, result] : batch) {
    EXPECT_EQ(executor.ExecuteCommand(command), result) << T(command);
  }
  Sheet one(doc.sheets.at("sh_1"));
  EXPECT_EQ(T(one.GetValue(0, 0)), R"("a")");
  // Worked number: "b" was written at row 5, and the insert at index 1 of two rows moved it to 5 +
  // 2 = 7, even though the insert then failed on its "border" part; the row count below likewise
  // keeps the two rows.
  EXPECT_EQ(T(one.GetValue(7, 0)), R"("b")") << "moved down by the inserted rows";
  EXPECT_EQ(one.GetRowCount(), 102);
  EXPECT_EQ(T(one.GetStyle(1, 0)), R"({"b":1})");
  EXPECT_EQ(T(doc.sheets.at("sh_1")["mergeCells"]), "[]");
  EXPECT_EQ(ValueAt(doc, "sh_3", 0, 0), R"("c")");
  EXPECT_EQ(log.ErrorLines(), (std::vector<std::string>{Invalid(badMerge), Invalid(badInsert)}));
  // The failed commands' uids 8 and 9 are not recorded; only the three successful ones are.
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{1, 2, 3}));
}

TEST(ExecutorFailures, DamagedSheetContentIsAnInvalidParameter) {
  SpreadSheet doc;
  FillDocument(doc);
  // Replacing "cells" with an array makes the value command fail on the content itself; the sheet
  // text is compared whole afterwards to show nothing was written.
  doc.sheets["sh_1"]["cells"] = J("[1,2]");
  const std::string before = T(doc.sheets.at("sh_1"));
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  const Json::Value command = WithUid(SetCell("sh_1", 0, 0, "a"), 4);
  EXPECT_FALSE(executor.ExecuteCommand(command));
  EXPECT_EQ(T(doc.sheets.at("sh_1")), before);
  EXPECT_EQ(log.ErrorLines(), std::vector<std::string>{Invalid(command)});
  EXPECT_TRUE(executor.GetEditors().empty());
}

// A stored sheet whose content reaches past its counts: a removal that reaches past the count
// removes what it names, an insertion at the end moves what lies after it, and a "meta" list with
// a change at a negative row keeps its valid changes, so every later command of the batch lands
// on the rows the client meant.
TEST(ExecutorBatches, RowChangesPastTheCountKeepTheBatchOnItsRows) {
  SpreadSheet doc;
  FillDocument(doc);
  doc.sheets["sh_1"] = J(R"({"rowCount":10,"colCount":5,
      "cells":{"7":{"0":{"v":"kept"}},"8":{"0":{"v":"a"}},"11":{"0":{"v":"b"}},
               "13":{"0":{"v":"c"},"2":{"m":{"s":{"bold":true}}}},"15":{"0":{"v":"d"}}},
      "validation":{"v":{"validId":"v","type":"whole","ranges":["C16"],"f1":"C16>0"}},
      "cfs":[{"cfId":"c","ranges":["A16"],"f1":"A16<>\"\""}]})");
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  const char* batch[] = {
      // Rows 9 to 12: two inside the count, two past it. "c" moves to row 10 (index 9), "d" to
      // row 12, and the count drops by the two it covered, to 8.
      R"({"cmd":"remove_row","id":"sh_1","index":8,"amount":4,"uid":1})",
      // Next to "c"; the count grows to 10.
      R"({"cmd":"value","id":"sh_1","changes":[[9,1,"next to c"]],"uid":1})",
      // At the end: "d" and its rules move down to row 13.
      R"({"cmd":"insert_row","id":"sh_1","index":10,"amount":1,"uid":1})",
      R"({"cmd":"meta","id":"sh_1","changes":[{"key":"k","vals":[[-1,0,1],[12,0,"m"]]}]})",
  };
  // Every command returns true, including the "meta" one with a bad change, so the batch reaches
  // its end.
  for (const char* command : batch) EXPECT_TRUE(executor.ExecuteCommand(J(command))) << command;
  const Json::Value& sheet = doc.sheets.at("sh_1");
  // "kept" at index 7 lies before the removed rows and stays; "a" (8) and "b" (11) were removed;
  // "c" went from 13 to 9 with its styled column 2; "d" went 15 to 11 to 12 and took the "meta"
  // value at [12,0].
  EXPECT_EQ(T(sheet["cells"]), T(J(R"({"7":{"0":{"v":"kept"}},
      "9":{"0":{"v":"c"},"1":{"v":"next to c"},"2":{"m":{"s":{"bold":true}}}},
      "12":{"0":{"m":{"k":"m"},"v":"d"}}})")));
  // The rule's C16 (index 15) becomes C12 after removing four rows and C13 after the insertion at
  // index 10; its formula moves with the range.
  EXPECT_EQ(T(sheet["validation"]["v"]),
            R"({"f1":"C13>0","ranges":["C13"],"type":"whole","validId":"v"})");
  EXPECT_EQ(T(sheet["cfs"]), R"([{"cfId":"c","f1":"A13<>\"\"","ranges":["A13"]}])");
  // Worked count: 10 drops to 8 after the removal, grows to 10 with the value at index 9, and ends
  // at 11 after inserting one row.
  EXPECT_EQ(sheet["rowCount"].asInt(), 11);
  // Only the change at row -1 is logged, from the command layer; the meta command itself does not
  // fail.
  EXPECT_EQ(
      log.ErrorLines(),
      std::vector<std::string>{"snapshot/command jChange [[-1,0,1]] is not a valid change array"});
}

// ---------------------------------------------------------------------------------------------
// Compound commands

TEST(ExecutorCompound, ActionsRunEachOnTheirOwn) {
  const Json::Value merge = J(R"({"cmd":"merge","id":"sh_1","range":[1],"uid":5})");
  const Json::Value deleted = J(R"({"cmd":"value","id":"sh_2","changes":[[0,0,"y"]],"uid":6})");
  // The compound has no "id" of its own; its actions each name their sheet.
  Json::Value compound = J(R"({"cmd":"compound","uid":9,"actions":[]})");
  compound["actions"].append(WithUid(SetCell("sh_1", 0, 0, "x"), 4));
  compound["actions"].append(merge);
  compound["actions"].append(deleted);
  compound["actions"].append(WithUid(SetCell("sh_3", 0, 0, "z"), 7));

  SpreadSheet doc;
  FillDocument(doc);
  const std::string deletedBefore = T(doc.sheets.at("sh_2"));
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  EXPECT_TRUE(executor.ExecuteCommand(compound));
  EXPECT_EQ(ValueAt(doc, "sh_1", 0, 0), R"("x")");
  EXPECT_EQ(ValueAt(doc, "sh_3", 0, 0), R"("z")");
  EXPECT_EQ(T(doc.sheets.at("sh_2")), deletedBefore);
  // Lines follow action order: the merge's invalid range, then the deleted sheet; neither stops
  // the actions after it.
  EXPECT_EQ(log.ErrorLines(), (std::vector<std::string>{Invalid(merge), NotFound("sh_2")}));
  // The compound succeeded: its uid joins those of its successful actions.
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{4, 7, 9}));
}

// A nested compound anywhere in "actions", or "actions" that is missing, null or not an array,
// rejects the whole compound before any action runs; in the first case the valid value action
// before the nested compound leaves sh_1 unchanged.
TEST(ExecutorCompound, MalformedCompoundsRunNothing) {
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {R"({"cmd":"compound","uid":9,"actions":[{"cmd":"value","id":"sh_1","changes":[[0,0,"x"]],
           "uid":4},{"cmd":"compound","actions":[]}]})",
       "Compound can not contain a compound command"},
      {R"({"cmd":"compound","actions":[{"cmd":"value","id":"sh_1","changes":[[0,0,"x"]]},
           {"cmd":"compound","id":"sh_9"},5]})",
       "Compound can not contain a compound command"},
      {R"({"cmd":"compound","id":"sh_1","uid":9})", "invalid parameter"},
      {R"({"cmd":"compound","uid":9,"actions":null})", "invalid parameter"},
      {R"({"cmd":"compound","uid":9,"actions":{"0":{"cmd":"value","id":"sh_1",
           "changes":[[0,0,"x"]]}}})",
       "invalid parameter"},
      {R"({"cmd":"compound","actions":{"cmd":"value","id":"sh_1","changes":[[0,0,"x"]]}})",
       "invalid parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Json::Value command = J(c.command);
    SpreadSheet doc;
    FillDocument(doc);
    const auto before = Contents(doc);
    {
      Executor executor(doc);
      zoltsh::testing::LogCapture log;
      // Through ExecuteCommand the rejection becomes one logged line and a false result.
      EXPECT_FALSE(executor.ExecuteCommand(command));
      EXPECT_EQ(Contents(doc), before);
      EXPECT_EQ(log.ErrorLines(), std::vector<std::string>{Invalid(command, c.message)});
      EXPECT_TRUE(executor.GetEditors().empty()) << "a failed compound records no uid";
    }
    {
      // A second executor on the same document calls ExecuteCompound directly: it throws the
      // InvalidParameter with code 1006 and the bare message, and logs nothing itself.
      Executor executor(doc);
      zoltsh::testing::LogCapture log;
      try {
        executor.ExecuteCompound(command);
        ADD_FAILURE() << "no exception";
      } catch (const zoltsh::InvalidParameter& e) {
        EXPECT_EQ(e.code, 1006);
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_EQ(Contents(doc), before);
      EXPECT_TRUE(log.lines().empty());
      EXPECT_TRUE(executor.GetEditors().empty());
    }
  }
}

TEST(ExecutorCompound, ActionsThatAreNotObjectsAreRejectedOneByOne) {
  // Non-object actions (5, null, the text "compound", []) are each logged and skipped; the text
  // "compound" is not treated as a nested compound and does not reject the whole.
  const Json::Value compound = J(R"({"cmd":"compound","uid":9,"actions":[
      5, {"cmd":"value","id":"sh_1","changes":[[0,0,"x"]],"uid":4}, null, "compound", [],
      {"cmd":"value","id":"sh_1","changes":[[1,0,"y"]]}]})");
  SpreadSheet doc;
  FillDocument(doc);
  Executor executor(doc);
  zoltsh::testing::LogCapture log;
  // result starts as false so that a throw also fails EXPECT_TRUE below.
  bool result = false;
  EXPECT_NO_THROW(result = executor.ExecuteCommand(compound));
  EXPECT_TRUE(result);
  EXPECT_EQ(ValueAt(doc, "sh_1", 0, 0), R"("x")");
  EXPECT_EQ(ValueAt(doc, "sh_1", 1, 0), R"("y")");
  const std::vector<std::string> lines = log.ErrorLines();
  ASSERT_EQ(lines.size(), 4u);
  const Json::Value& actions = compound["actions"];
  EXPECT_TRUE(IsInvalidLineFor(lines[0], actions[0])) << lines[0];
  EXPECT_TRUE(IsInvalidLineFor(lines[1], actions[2])) << lines[1];
  EXPECT_TRUE(IsInvalidLineFor(lines[2], actions[3])) << lines[2];
  EXPECT_TRUE(IsInvalidLineFor(lines[3], actions[4])) << lines[3];
  // The last action has no "uid", so only the first value action's 4 and the compound's 9 are
  // recorded.
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{4, 9}));
}

TEST(ExecutorCompound, NeedsNoSheetOfItsOwn) {
  // The compound's own "id" is ignored whether it is missing, names no sheet, or names the deleted
  // sheet; the empty text here means no "id" member is set.
  for (const char* id : {"", "sh_9", "sh_2"}) {
    SCOPED_TRACE(id);
    SpreadSheet doc;
    FillDocument(doc);
    Json::Value compound = J(R"({"cmd":"compound","uid":3,"actions":[]})");
    if (*id != '\0') compound["id"] = id;
    compound["actions"].append(SetCell("sh_1", 0, 0, "x"));
    Executor executor(doc);
    zoltsh::testing::LogCapture log;
    EXPECT_TRUE(executor.ExecuteCommand(compound));
    EXPECT_EQ(ValueAt(doc, "sh_1", 0, 0), R"("x")");
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
    // The action has no "uid", so the compound's 3 is the only editor.
    EXPECT_EQ(executor.GetEditors(), std::vector<unsigned>{3});
  }
}

// An empty "actions" array runs nothing yet still succeeds and records the compound's uid.
TEST(ExecutorCompound, EmptyActionsSucceed) {
  SpreadSheet doc;
  FillDocument(doc);
  Executor executor(doc);
  EXPECT_TRUE(executor.ExecuteCommand(J(R"({"cmd":"compound","uid":6,"actions":[]})")));
  EXPECT_EQ(executor.GetEditors(), std::vector<unsigned>{6});
}

// ---------------------------------------------------------------------------------------------
// Editors

// A "uid" that does not read as a 64-bit integer fails the command like any failed conversion
// ("Unkown exception"), after its changes were made. A null one reads as the integer 0 and is
// recorded; only a command without "uid" records nobody.
TEST(ExecutorEditors, UidsAreReadAs64BitAndTruncated) {
  // Worked truncations to the low 32 bits: -1 gives 4294967295; 4294967301 = 2^32 + 5 gives 5; the
  // largest 64-bit value gives 4294967295 and the smallest gives 0; true reads as 1 and 7.9 as 7.
  // Values past the signed 64-bit range, a text or a container fail the conversion.
  const struct {
    const char* uid;  // nullptr: no "uid" member
    bool result;
    std::vector<unsigned> editors;
  } cases[] = {
      {"7", true, {7}},
      {"0", true, {0}},
      {"-1", true, {4294967295u}},
      {"4294967301", true, {5}},
      {"4294967295", true, {4294967295u}},
      {"9223372036854775807", true, {4294967295u}},
      {"-9223372036854775808", true, {0}},
      {"true", true, {1}},
      {"7.9", true, {7}},
      {"null", true, {0}},
      {nullptr, true, {}},
      {"9223372036854775808", false, {}},
      {"18446744073709551615", false, {}},
      {"1e19", false, {}},
      {R"("7")", false, {}},
      {"{}", false, {}},
      {"[7]", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid != nullptr ? c.uid : "absent");
    SpreadSheet doc;
    FillDocument(doc);
    Json::Value command = SetCell("sh_1", 0, 0, "x");
    if (c.uid != nullptr) command["uid"] = J(c.uid);
    Executor executor(doc);
    zoltsh::testing::LogCapture log;
    EXPECT_EQ(executor.ExecuteCommand(command), c.result);
    // The uid is read after the change is made, so even a failed conversion leaves the cell
    // written.
    EXPECT_EQ(ValueAt(doc, "sh_1", 0, 0), R"("x")") << "the command's effect stays";
    EXPECT_EQ(executor.GetEditors(), c.editors);
    const std::vector<std::string> lines = log.ErrorLines();
    if (c.result) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{UnknownException(command)});
    }
  }
}

// The index holds 5 and 3 and the executor records 3 and 7; UpdateIndex writes the sorted union
// [3,5,7] while the executor's own list stays [3,7].
TEST(ExecutorEditors, UpdateIndexMergesWithTheIndexEditors) {
  SpreadSheet doc;
  FillDocument(doc);
  doc.index["editors"] = J("[5, 3]");
  Executor executor(doc);
  EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_1", 0, 0, "a"), 3)));
  EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_1", 0, 1, "b"), 7)));
  executor.UpdateIndex();
  EXPECT_EQ(T(doc.index["editors"]), "[3,5,7]");
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{3, 7}));
  executor.UpdateIndex();
  EXPECT_EQ(T(doc.index["editors"]), "[3,5,7]") << "merging again changes nothing";
}

TEST(ExecutorEditors, GetEditorsIsAscendingWithoutDuplicates) {
  SpreadSheet doc;
  FillDocument(doc);
  Executor executor(doc);
  // -1 becomes 4294967295 and 4294967301 becomes 5; the repeated 9 and 2 collapse, and the list
  // comes out ascending.
  for (Json::Int64 uid : {9LL, 2LL, -1LL, 4294967301LL, 9LL, 2LL}) {
    EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_1", 0, 0, "a"), uid)));
  }
  EXPECT_EQ(executor.GetEditors(), (std::vector<unsigned>{2, 5, 9, 4294967295u}));
  executor.UpdateIndex();
  EXPECT_EQ(T(doc.index["editors"]), "[2,5,9,4294967295]");
}

TEST(ExecutorEditors, StoredEditorsAreTruncatedToo) {
  // Stored entries are truncated like uids (-1 to 4294967295, 4294967301 to 5); a null or missing
  // list counts as empty, duplicates collapse, and entries that are not numbers, including null,
  // are dropped rather than read as 0.
  const struct {
    const char* stored;  // "editors" of the index; nullptr: no such member
    const char* merged;
  } cases[] = {
      {"[-1, 4294967301, 3]", "[3,5,7,4294967295]"},
      {"[]", "[7]"},
      {"null", "[7]"},
      {nullptr, "[7]"},
      {"[7, 7]", "[7]"},
      // Entries that are not uids cannot be kept in a list of uids; the merge must not fail.
      {R"(["x", 5, {}, null])", "[5,7]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "absent");
    SpreadSheet doc;
    FillDocument(doc);
    if (c.stored != nullptr) {
      doc.index["editors"] = J(c.stored);
    } else {
      // removeMember leaves the index with no "editors" member at all, unlike the "null" case.
      doc.index.removeMember("editors");
    }
    Executor executor(doc);
    EXPECT_TRUE(executor.ExecuteCommand(WithUid(SetCell("sh_1", 0, 0, "a"), 7)));
    EXPECT_NO_THROW(executor.UpdateIndex());
    EXPECT_EQ(T(doc.index["editors"]), c.merged);
  }
}

// With no commands run, UpdateIndex still rewrites the stored set in ascending order, so [8, 2]
// becomes [2,8].
TEST(ExecutorEditors, UpdateIndexWithoutCommandsKeepsTheStoredSet) {
  SpreadSheet doc;
  FillDocument(doc);
  doc.index["editors"] = J("[8, 2]");
  Executor executor(doc);
  EXPECT_TRUE(executor.GetEditors().empty());
  executor.UpdateIndex();
  EXPECT_EQ(T(doc.index["editors"]), "[2,8]");
}

}  // namespace
