// Row and column insertion and removal, and the repair of an undone removal: table cases for each
// part of the sheet, bounds, and long pseudo-random sequences checked with the sheet invariant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/json_utils.h"
#include "common/zoltsh_error.h"
#include "json/json_text.h"
#include "snapshot/range.h"
#include "snapshot/repair.h"
#include "snapshot/sheet.h"
#include "snapshot/sheet_invariant.h"
#include "support/log_capture.h"
#include "support/temp_root.h"

namespace {

using zoltsh::kMaxCols;
using zoltsh::kMaxRows;
using zoltsh::Sheet;
using zoltsh::utils::Range;

// Parses JSON text into a value and records a non-fatal test failure that shows the text when
// parsing fails, so a typo in a table case is reported against that text and the test goes on to
// the next case.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// Both sides of every comparison in this file pass through this function, so expected and actual
// values are compared in one textual form, and gtest prints both in full when they differ.
std::string T(const Json::Value& v) { return Json::toString(v); }

// Every test gets its own TempRoot member, built before the test body runs and destroyed after it.
class SheetRowColTest : public ::testing::Test {
 protected:
  zoltsh::testing::TempRoot root_;
};

// The random tests pick an operation with static_cast<Op>(Pick(0, 3)), so these four enumerators
// must stay in this order and stay the only ones, or some picks would never happen or would leave
// the switch below.
enum class Op { kInsertRow, kInsertCol, kRemoveRow, kRemoveCol };

// Sends one structural change to the matching Sheet call with index and amount unchanged;
// exceptions are not caught here, so a refused call fails whichever test made it.
void Apply(Sheet& sheet, Op op, int index, int amount) {
  switch (op) {
    case Op::kInsertRow:
      sheet.CreateRow(index, amount);
      break;
    case Op::kInsertCol:
      sheet.CreateColumn(index, amount);
      break;
    case Op::kRemoveRow:
      sheet.RemoveRow(index, amount);
      break;
    case Op::kRemoveCol:
      sheet.RemoveColumn(index, amount);
      break;
  }
}

// One operation on a sheet given as JSON text; `member` of the result compared with `expected`.
struct Case {
  // Names the case in the SCOPED_TRACE, so a failed comparison says which table row produced it.
  const char* name;
  // JSON text of the sheet content, parsed afresh for each case so that no case sees another's
  // changes.
  const char* sheet;
  Op op;
  // Passed to Apply as they stand; for removals the amount counts from index, so the block is
  // index .. index + amount - 1.
  int index, amount;
  // Only this one member of the content is compared, which is why the same sheet text appears in
  // several cases that each check a different member.
  const char* member;
  // JSON text that the member must equal after the operation; it is parsed and printed again
  // before the comparison, so its spacing does not matter.
  const char* expected;
};

// Runs each case on its own freshly parsed content; the Sheet is built over that content and the
// check reads the content afterwards, so every change has to land in the JSON value the Sheet was
// given.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value content = J(c.sheet);
    Sheet sheet(content);
    Apply(sheet, c.op, c.index, c.amount);
    // content is not const, so operator[] yields a null member when the operation left none, and
    // that null is compared against the expected text.
    EXPECT_EQ(T(content[c.member]), T(J(c.expected)));
  }
}

// ---------------------------------------------------------------------------------------------
// Cells, per-row and per-column arrays, counts

TEST_F(SheetRowColTest, CellsAndArraysFollowTheChange) {
  // Worked example for the first case: inserting 2 rows at 3 leaves row 1, moves row 3 to 5 and
  // row 4 to 6. In "removed rows go", removing rows 1..2 drops both and moves row 5 to 3 and row
  // 99 to 97.
  RunCases({
      {"rows move by swapping, no empty key stays behind",
       R"({"cells":{"1":{"0":{"v":1}},"3":{"0":{"v":3}},"4":{"1":{"v":4}}}})", Op::kInsertRow, 3, 2,
       "cells", R"({"1":{"0":{"v":1}},"5":{"0":{"v":3}},"6":{"1":{"v":4}}})"},
      {"insert before every row", R"({"cells":{"0":{"0":{"v":0}}}})", Op::kInsertRow, 0, 1, "cells",
       R"({"1":{"0":{"v":0}}})"},
      {"dense rows shift onto each other",
       R"({"cells":{"0":{"0":{"v":0}},"1":{"0":{"v":1}},"2":{"0":{"v":2}},"3":{"0":{"v":3}}}})",
       Op::kInsertRow, 1, 2, "cells",
       R"({"0":{"0":{"v":0}},"3":{"0":{"v":1}},"4":{"0":{"v":2}},"5":{"0":{"v":3}}})"},
      {"dense rows close up",
       R"({"cells":{"0":{"0":{"v":0}},"1":{"0":{"v":1}},"2":{"0":{"v":2}},"3":{"0":{"v":3}}}})",
       Op::kRemoveRow, 0, 1, "cells", R"({"0":{"0":{"v":1}},"1":{"0":{"v":2}},"2":{"0":{"v":3}}})"},
      {"removed rows go, later rows close up",
       R"({"cells":{"1":{"0":{"v":1}},"2":{"0":{"v":2}},"5":{"0":{"v":5}},"99":{"0":{"v":99}}}})",
       Op::kRemoveRow, 1, 2, "cells", R"({"3":{"0":{"v":5}},"97":{"0":{"v":99}}})"},
      {"a key nothing moves into goes", R"({"cells":{"4":{"0":{"v":4}},"5":{"0":{"v":5}}}})",
       Op::kRemoveRow, 2, 1, "cells", R"({"3":{"0":{"v":4}},"4":{"0":{"v":5}}})"},
      {"columns move inside every row",
       R"({"cells":{"0":{"0":{"v":"a"},"2":{"v":"c"}},"7":{"5":{"v":"x"}}}})", Op::kInsertCol, 1, 3,
       "cells", R"({"0":{"0":{"v":"a"},"5":{"v":"c"}},"7":{"8":{"v":"x"}}})"},
      {"columns removed", R"({"cells":{"0":{"0":{"v":"a"},"1":{"v":"b"},"3":{"v":"d"}}}})",
       Op::kRemoveCol, 1, 2, "cells", R"({"0":{"0":{"v":"a"},"1":{"v":"d"}}})"},
      {"nulls left at the end of the sheet are dropped",
       R"({"rowCount":6,"cells":{"4":{"0":{"v":4}},"5":{"0":{"v":5}}}})", Op::kRemoveRow, 2, 1,
       "cells", R"({"3":{"0":{"v":4}},"4":{"0":{"v":5}}})"},
      {"heights spliced at index", R"({"rowHeights":[10,null,30]})", Op::kInsertRow, 1, 2,
       "rowHeights", "[10,null,null,null,30]"},
      {"heights left alone past their end", R"({"rowHeights":[10,null,30]})", Op::kInsertRow, 3, 2,
       "rowHeights", "[10,null,30]"},
      {"hidden rows removed", R"({"hiddenRows":[null,true,null,true]})", Op::kRemoveRow, 0, 2,
       "hiddenRows", "[null,true]"},
      {"removal leaves no trailing null", R"({"rowHeights":[10,null,30]})", Op::kRemoveRow, 2, 1,
       "rowHeights", "[10]"},
      {"widths spliced", R"({"colWidths":[5,6]})", Op::kInsertCol, 0, 1, "colWidths", "[null,5,6]"},
      {"hidden columns removed", R"({"hiddenCols":[true,true,true]})", Op::kRemoveCol, 1, 1,
       "hiddenCols", "[true,true]"},
      {"row count", "{}", Op::kInsertRow, 100, 5, "rowCount", "105"},
      {"column count", "{}", Op::kRemoveCol, 0, 30, "colCount", "0"},
      {"cells of the wrong type are left alone", R"({"cells":[1,2]})", Op::kInsertRow, 0, 1,
       "cells", "[1,2]"},
  });
}

// Writing at row 150, column 40 sets the counts to one past the written cell: 151 rows and 41
// columns.
TEST_F(SheetRowColTest, SetValueGrowsTheCounts) {
  Json::Value content = J(R"({"rowHeights":[1,2],"filter":{"id":"f","range":[0,0,99,29]}})");
  Sheet sheet(content);
  sheet.SetValue(150, 40, "x");
  EXPECT_EQ(sheet.GetRowCount(), 151);
  EXPECT_EQ(sheet.GetColCount(), 41);
  EXPECT_EQ(content["rowCount"].asInt(), 151);
  EXPECT_EQ(content["colCount"].asInt(), 41);
  EXPECT_EQ(content["cells"]["150"]["40"]["v"].asString(), "x");
  // Growing at the end moves nothing.
  EXPECT_EQ(T(content["rowHeights"]), "[1,2]");
  EXPECT_EQ(T(content["filter"]["range"]), "[0,0,99,29]");

  // The cell gets metadata first, so that clearing its value afterwards can be seen to remove only
  // "v" and keep the "m" object.
  sheet.SetMeta(150, 40, "k", 1);
  sheet.SetValue(150, 40, "");
  EXPECT_FALSE(content["cells"]["150"]["40"].isMember("v"));
  EXPECT_EQ(content["cells"]["150"]["40"]["m"]["k"].asInt(), 1);
  // The invariant checker finds nothing wrong with the content after growth and the cleared value.
  EXPECT_TRUE(zoltsh::testing::SheetInvariantErrors(content).empty());
}

// Style, height, hidden flag and merge are all placed past the default counts of 100 rows and 30
// columns; as the assertions below show, none of these calls changes the counts.
TEST_F(SheetRowColTest, GrowingForAValueLeavesWhatLiesBeyondTheCountsInPlace) {
  // The client may style, size or merge rows the server has not counted yet; a value written
  // there grows the counts without moving them.
  Json::Value content(Json::objectValue);
  Sheet sheet(content);
  sheet.SetStyle(150, 40, J(R"({"b":1})"), false);
  sheet.SetRowHeight(150, 25);
  sheet.SetColHidden(40, true);
  sheet.MergeCells(J("[150,40,151,41]"));
  EXPECT_EQ(sheet.GetRowCount(), 100) << "only values grow the sheet";
  EXPECT_EQ(sheet.GetColCount(), 30);
  // This value write is the first call that grows the counts, up to 151 × 41, and the style set
  // earlier is then found on the same cell.
  sheet.SetValue(150, 40, "x");
  EXPECT_EQ(sheet.GetRowCount(), 151);
  EXPECT_EQ(sheet.GetColCount(), 41);
  EXPECT_EQ(T(sheet.GetCell(150, 40)), R"({"m":{"s":{"b":1}},"v":"x"})");
  // The per-row and per-column arrays reach index 150 and index 40, so their sizes are 151 and 41.
  EXPECT_EQ(content["rowHeights"].size(), 151u);
  EXPECT_EQ(content["rowHeights"][150].asInt(), 25);
  EXPECT_EQ(content["hiddenCols"].size(), 41u);
  EXPECT_EQ(T(content["mergeCells"]), "[[150,40,151,41]]");
  // Insertions move them, at the sheet's end as inside it.
  sheet.CreateRow(0, 1);
  // Inserting one row at 0 moves the height from 150 to 151 and the merge's rows from 150..151 to
  // 151..152.
  EXPECT_EQ(content["rowHeights"][151].asInt(), 25);
  EXPECT_EQ(T(content["mergeCells"]), "[[151,40,152,41]]");
  // Index 152 lies inside the merge (rows 151..152) and below its top, so the merge grows by 2 to
  // rows 151..154 instead of moving.
  sheet.CreateRow(152, 2);
  EXPECT_EQ(T(content["mergeCells"]), "[[151,40,154,41]]");
  // Column 41 is the merge's right column, so inserting one column there grows the merge to
  // columns 40..42.
  sheet.CreateColumn(41, 1);
  EXPECT_EQ(T(content["mergeCells"]), "[[151,40,154,42]]");
  EXPECT_EQ(T(sheet.GetCell(151, 40)), R"({"m":{"s":{"b":1}},"v":"x"})");
  // Counts traced: rows 151 + 1 + 2 = 154, and columns 41 + 1 = 42.
  EXPECT_EQ(sheet.GetRowCount(), 154);
  EXPECT_EQ(sheet.GetColCount(), 42);
}

// Rows and columns beyond the counts are inserted and removed like the others; the count changes
// by the part of the change that lay inside it.
TEST_F(SheetRowColTest, ChangesBeyondTheCountsMoveWhatIsStoredThere) {
  // Counts of 10 rows and 5 columns, with cells, a row height, a merge and a filter stored at rows
  // 12..16 and columns up to 9, all of it past those counts.
  const char* sheet = R"({"rowCount":10,"colCount":5,
      "cells":{"2":{"1":{"v":"in"}},"12":{"7":{"v":"a"}},"15":{"0":{"v":"b"},"9":{"v":"c"}}},
      "rowHeights":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,9],
      "mergeCells":[[12,7,13,8]],"filter":{"id":"f","range":[14,0,16,9],"filters":[]}})";
  // Worked numbers: removing rows 11..12 deletes row 12 and moves row 15 to 13; removing 5 rows
  // from 8 takes out only rows 8 and 9 inside the count, so 10 becomes 8; removing 100 columns
  // from 3 leaves 5 - 2 = 3. Emptying the columns of row 12 leaves "12":{} in place.
  RunCases({
      {"rows inserted past the end", sheet, Op::kInsertRow, 12, 2, "cells",
       R"({"2":{"1":{"v":"in"}},"14":{"7":{"v":"a"}},"17":{"0":{"v":"b"},"9":{"v":"c"}}})"},
      {"count after rows inserted past the end", sheet, Op::kInsertRow, 12, 2, "rowCount", "12"},
      {"sizes spliced past the end", sheet, Op::kInsertRow, 13, 1, "rowHeights",
       "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,9]"},
      {"merge moved past the end", sheet, Op::kInsertRow, 10, 3, "mergeCells", "[[15,7,16,8]]"},
      {"columns inserted past the end", sheet, Op::kInsertCol, 8, 1, "cells",
       R"({"2":{"1":{"v":"in"}},"12":{"7":{"v":"a"}},"15":{"0":{"v":"b"},"10":{"v":"c"}}})"},
      {"rows removed past the end", sheet, Op::kRemoveRow, 11, 2, "cells",
       R"({"2":{"1":{"v":"in"}},"13":{"0":{"v":"b"},"9":{"v":"c"}}})"},
      {"count after rows removed past the end", sheet, Op::kRemoveRow, 11, 2, "rowCount", "10"},
      {"filter cut past the end", sheet, Op::kRemoveRow, 15, 5, "filter",
       R"({"filters":[],"id":"f","range":[14,0,14,9]})"},
      {"count after rows removed across the end", sheet, Op::kRemoveRow, 8, 5, "rowCount", "8"},
      {"cells after rows removed across the end", sheet, Op::kRemoveRow, 1, 12, "cells",
       R"({"3":{"0":{"v":"b"},"9":{"v":"c"}}})"},
      {"count after columns removed across the end", sheet, Op::kRemoveCol, 3, 100, "colCount",
       "3"},
      {"cells after columns removed across the end", sheet, Op::kRemoveCol, 3, 100, "cells",
       R"({"12":{},"15":{"0":{"v":"b"}},"2":{"1":{"v":"in"}}})"},
  });
}

// ---------------------------------------------------------------------------------------------
// Bounds: nothing passes them and nothing changes when a call is refused.

TEST_F(SheetRowColTest, RefusedCallsThrowAndChangeNothing) {
  // A refused call paired with the name that SCOPED_TRACE shows when it does not behave as
  // expected.
  struct Refused {
    const char* name;
    std::function<void(Sheet&)> op;
  } cases[] = {
      {"rows past the bound", [](Sheet& s) { s.CreateRow(0, kMaxRows); }},
      {"huge amount", [](Sheet& s) { s.CreateRow(5, INT_MAX); }},
      {"index overflow", [](Sheet& s) { s.CreateRow(INT_MAX, 1); }},
      {"negative index", [](Sheet& s) { s.CreateRow(-1, 1); }},
      {"zero amount", [](Sheet& s) { s.CreateRow(0, 0); }},
      {"negative amount", [](Sheet& s) { s.CreateColumn(0, -3); }},
      {"columns past the bound", [](Sheet& s) { s.CreateColumn(0, kMaxCols); }},
      {"column index overflow", [](Sheet& s) { s.CreateColumn(INT_MAX - 1, 5); }},
      {"remove overflow", [](Sheet& s) { s.RemoveRow(INT_MAX, INT_MAX); }},
      {"remove negative", [](Sheet& s) { s.RemoveColumn(-1, 1); }},
      {"remove zero", [](Sheet& s) { s.RemoveColumn(0, 0); }},
      {"write at row 2,000,000,000", [](Sheet& s) { s.SetValue(2000000000, 0, "x"); }},
      {"write past the last column", [](Sheet& s) { s.SetValue(0, kMaxCols, "x"); }},
      {"grow past the last row", [](Sheet& s) { s.EnsureRowColExists(kMaxRows, 0); }},
      {"negative write", [](Sheet& s) { s.EnsureRowColExists(-1, 0); }},
  };
  // Each refused call runs on a fresh content and Sheet, so a change leaked by one case cannot
  // hide or cause a failure in another.
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value content = J(R"({"cells":{"3":{"1":{"v":1}}},"rowHeights":[1,2],
        "mergeCells":[[1,1,2,2]],"filter":{"id":"f","range":[1,1,5,5],"filters":[1]}})");
    // The snapshot is taken before the Sheet is built, so the comparison below also requires that
    // building a Sheet over this content leaves the content unchanged.
    const std::string before = T(content);
    Sheet sheet(content);
    // Only InvalidParameter is caught; any other exception escapes and fails the test, and a call
    // that returns normally is reported as a failure.
    try {
      c.op(sheet);
      ADD_FAILURE() << "no exception";
    } catch (const zoltsh::InvalidParameter& e) {
      EXPECT_EQ(e.code, 1006);
    }
    // A refused call must leave cells, heights, merges and filter exactly as they were.
    EXPECT_EQ(T(content), before);
    // The content has no rowCount or colCount member, so these are the defaults of 100 rows and 30
    // columns, and a refused call must not change them either.
    EXPECT_EQ(sheet.GetRowCount(), 100);
    EXPECT_EQ(sheet.GetColCount(), 30);
  }
}

// One value in the last allowed cell grows the counts to exactly kMaxRows × kMaxCols.
TEST_F(SheetRowColTest, SheetsUpToTheBoundStillGrowAndShrink) {
  Json::Value content(Json::objectValue);
  Sheet sheet(content);
  sheet.SetValue(kMaxRows - 1, kMaxCols - 1, 1);
  EXPECT_EQ(sheet.GetRowCount(), kMaxRows);
  EXPECT_EQ(sheet.GetColCount(), kMaxCols);
  // The row count already equals kMaxRows, so any insertion of rows, even at 0, is refused; the
  // column insertion at kMaxCols is refused in the same way.
  EXPECT_THROW(sheet.CreateRow(0, 1), zoltsh::InvalidParameter);
  EXPECT_THROW(sheet.CreateColumn(kMaxCols, 1), zoltsh::InvalidParameter);
  // Removing row 0 moves the only cell from row kMaxRows - 1 to kMaxRows - 2, and that in turn
  // frees room for a later insertion.
  sheet.RemoveRow(0, 1);
  EXPECT_EQ(T(content["cells"]),
            R"({")" + std::to_string(kMaxRows - 2) + R"(":{"16383":{"v":1}}})");
  // Inserting one row at the last index brings the count back to the bound without passing it.
  sheet.CreateRow(kMaxRows - 1, 1);
  EXPECT_EQ(sheet.GetRowCount(), kMaxRows);
}

// ---------------------------------------------------------------------------------------------
// Merges and the filter

TEST_F(SheetRowColTest, MergesFollowTheChange) {
  // Merge [4,0,6,1] covers rows 4..6. Inserting at 4 moves it; inserting at 5 or 6 grows it;
  // inserting at 7 leaves it alone. Removing rows 5..6 shrinks it to rows 4..4, which still spans
  // 2 columns, so it is kept. A merge reduced to one cell is deleted. [6,3,4,1] is read as rows
  // 4..6, columns 1..3 and written back ordered.
  RunCases({
      {"moved", R"({"mergeCells":[[4,0,6,1]]})", Op::kInsertRow, 4, 2, "mergeCells", "[[6,0,8,1]]"},
      {"grown", R"({"mergeCells":[[4,0,6,1]]})", Op::kInsertRow, 5, 2, "mergeCells", "[[4,0,8,1]]"},
      {"before the insertion", R"({"mergeCells":[[4,0,6,1]]})", Op::kInsertRow, 7, 2, "mergeCells",
       "[[4,0,6,1]]"},
      {"shrunk", R"({"mergeCells":[[4,0,6,1]]})", Op::kRemoveRow, 5, 2, "mergeCells",
       "[[4,0,4,1]]"},
      {"single cell left goes", R"({"mergeCells":[[4,0,5,0],[0,0,1,1]]})", Op::kRemoveRow, 5, 1,
       "mergeCells", "[[0,0,1,1]]"},
      {"whole merge removed", R"({"mergeCells":[[4,0,6,1]]})", Op::kRemoveRow, 3, 5, "mergeCells",
       "[]"},
      {"unnormalised entry written normalised when it changes", R"({"mergeCells":[[6,3,4,1]]})",
       Op::kInsertCol, 0, 1, "mergeCells", "[[4,2,6,4]]"},
      {"columns", R"({"mergeCells":[[0,2,1,5]]})", Op::kRemoveCol, 0, 3, "mergeCells",
       "[[0,0,1,2]]"},
      {"unreadable entries kept on insertion", R"({"mergeCells":["x",[1,1]]})", Op::kInsertRow, 0,
       1, "mergeCells", R"(["x",[1,1]])"},
  });
}

// The filter covers rows 2..6 and columns 0..4, with one condition per column, counted from the
// left column.
TEST_F(SheetRowColTest, FilterFollowsTheChange) {
  const char* filter = R"({"filter":{"id":"f","enabled":true,"range":[2,0,6,4],
      "filters":["c0","c1","c2","c3","c4"]}})";
  // Inserting a column at 2 puts a null condition at position 2; removing columns 1..2 drops c1
  // and c2. Removing rows 0..3 cuts the top and leaves rows 0..2; removing rows 1..7 takes every
  // filtered row, so the range becomes null while id and conditions stay.
  RunCases({
      {"rows inserted inside", filter, Op::kInsertRow, 3, 2, "filter",
       R"({"id":"f","enabled":true,"range":[2,0,8,4],"filters":["c0","c1","c2","c3","c4"]})"},
      {"rows inserted at the top move it", filter, Op::kInsertRow, 2, 2, "filter",
       R"({"id":"f","enabled":true,"range":[4,0,8,4],"filters":["c0","c1","c2","c3","c4"]})"},
      {"rows inserted after it", filter, Op::kInsertRow, 7, 2, "filter",
       R"({"id":"f","enabled":true,"range":[2,0,6,4],"filters":["c0","c1","c2","c3","c4"]})"},
      {"columns inserted inside splice conditions", filter, Op::kInsertCol, 2, 1, "filter",
       R"({"id":"f","enabled":true,"range":[2,0,6,5],"filters":["c0","c1",null,"c2","c3","c4"]})"},
      {"columns 1 and 2 removed", filter, Op::kRemoveCol, 1, 2, "filter",
       R"({"id":"f","enabled":true,"range":[2,0,6,2],"filters":["c0","c3","c4"]})"},
      {"rows removed across the top", filter, Op::kRemoveRow, 0, 4, "filter",
       R"({"id":"f","enabled":true,"range":[0,0,2,4],"filters":["c0","c1","c2","c3","c4"]})"},
      {"all rows removed", filter, Op::kRemoveRow, 1, 7, "filter",
       R"({"id":"f","enabled":true,"range":null,"filters":["c0","c1","c2","c3","c4"]})"},
      {"rows removed before it", filter, Op::kRemoveRow, 0, 1, "filter",
       R"({"id":"f","enabled":true,"range":[1,0,5,4],"filters":["c0","c1","c2","c3","c4"]})"},
      {"no filter", R"({"filter":{}})", Op::kRemoveRow, 0, 1, "filter", "{}"},
  });
}

// rows is read as rows 5..10 and columns 0..3; cols is read as columns 1..4, so its conditions
// count from column 1.
TEST_F(SheetRowColTest, FilterStoredWithReversedCornersIsReadByItsOrderedCorners) {
  // Data from older clients may hold the range as [bottom, right, top, left] or any mix; it is
  // moved by its ordered corners and written back ordered. Conditions count from the left column.
  const char* rows = R"({"filter":{"id":"f","range":[10,0,5,3]}})";
  const char* cols = R"({"filter":{"id":"f","range":[0,4,5,1],"filters":["c1","c2","c3","c4"]}})";
  // Worked example: removing rows 4..9 deletes the top row 5, and the end row 10 moves to 4, which
  // gives [4,0,4,3]. For cols, inserting at column 2 puts null at condition position 2 - 1 = 1,
  // and removing columns 2..3 drops c2 and c3.
  RunCases({
      {"rows removed across the top", rows, Op::kRemoveRow, 4, 6, "filter",
       R"({"id":"f","range":[4,0,4,3]})"},
      {"rows removed inside", rows, Op::kRemoveRow, 6, 2, "filter",
       R"({"id":"f","range":[5,0,8,3]})"},
      {"rows removed below it", rows, Op::kRemoveRow, 11, 2, "filter",
       R"({"id":"f","range":[5,0,10,3]})"},
      {"every row removed", rows, Op::kRemoveRow, 5, 6, "filter", R"({"id":"f","range":null})"},
      {"rows inserted inside", rows, Op::kInsertRow, 7, 2, "filter",
       R"({"id":"f","range":[5,0,12,3]})"},
      {"rows inserted above it", rows, Op::kInsertRow, 5, 2, "filter",
       R"({"id":"f","range":[7,0,12,3]})"},
      {"rows inserted below it", rows, Op::kInsertRow, 20, 2, "filter",
       R"({"id":"f","range":[5,0,10,3]})"},
      {"columns inserted inside splice conditions at the left column", cols, Op::kInsertCol, 2, 1,
       "filter", R"({"id":"f","range":[0,1,5,5],"filters":["c1",null,"c2","c3","c4"]})"},
      {"columns inserted before it keep the conditions", cols, Op::kInsertCol, 1, 2, "filter",
       R"({"id":"f","range":[0,3,5,6],"filters":["c1","c2","c3","c4"]})"},
      {"columns removed inside drop their conditions", cols, Op::kRemoveCol, 2, 2, "filter",
       R"({"id":"f","range":[0,1,5,2],"filters":["c1","c4"]})"},
      {"columns removed across the left edge", cols, Op::kRemoveCol, 0, 3, "filter",
       R"({"id":"f","range":[0,0,5,1],"filters":["c3","c4"]})"},
  });
}

// ---------------------------------------------------------------------------------------------
// Validations and conditional formats, with their formulas

TEST_F(SheetRowColTest, ValidationsFollowTheChange) {
  // Worked example for the first case: A5:B10 is rows 4..9. Removing rows 2..5 deletes the anchor
  // row 4, the first surviving row 6 moves to 2, and so the formula becomes A3 and the range
  // A3:B6. The third case does the same beyond the counts: rows 149..159 lose 149..151 and become
  // AF149:AF156.
  RunCases({
      {"anchor followed to the first surviving cell",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["A5:B10"],"f1":"A5>0"}}})",
       Op::kRemoveRow, 2, 4, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A3:B6"],"f1":"A3>0"}})"},
      {"beyond the counts, the anchor is its own first cell",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["A150:A160"],"f1":"A150>0"}}})",
       Op::kRemoveRow, 9, 10, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A140:A150"],"f1":"A140>0"}})"},
      {"beyond the counts, the anchor followed to the first surviving cell",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["AF150:AF160"],"f1":"AF150>0"}}})",
       Op::kRemoveRow, 148, 4, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["AF149:AF156"],"f1":"AF149>0"}})"},
      {"insertion moves references at and after the index, absolute ones too",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["A5:A9"],"f1":"A5>$B$5","f2":"A4"}}})",
       Op::kInsertRow, 4, 2, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A7:A11"],"f1":"A7>$B$7","f2":"A4"}})"},
      {"listRange source moves as a range, its formulas never shift",
       R"({"validation":{"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C2:C4"],"f1":"D1:D3","f2":"A1"}}})",
       Op::kInsertRow, 0, 1, "validation",
       R"({"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C3:C5"],"f1":"D2:D4","f2":"A1"}})"},
      {"listRange source removed becomes #REF!",
       R"({"validation":{"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C5"],"f1":"D1:D3","f2":"A9"}}})",
       Op::kRemoveRow, 0, 3, "validation",
       R"({"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C2"],"f1":"#REF!","f2":"A9"}})"},
      {"#REF! stays",
       R"({"validation":{"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C5"],"f1":"#REF!"}}})",
       Op::kInsertRow, 0, 3, "validation",
       R"({"l":{"validId":"l","type":"list","operator":"listRange","ranges":["C8"],"f1":"#REF!"}})"},
      {"only range removed deletes the validation",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["B2:B3"],"f1":"B2"},"w":{"validId":"w","type":"whole","ranges":["D9"],"f1":"D9"}}})",
       Op::kRemoveRow, 1, 2, "validation",
       R"({"w":{"validId":"w","type":"whole","ranges":["D7"],"f1":"D7"}})"},
      {"whole columns ignore row changes",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["B:C"],"f1":"B1"}}})",
       Op::kInsertRow, 0, 1, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["B:C"],"f1":"B2"}})"},
      {"column removal across the anchor",
       R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["B2:E2","C5"],"f1":"B2=$A$1"}}})",
       Op::kRemoveCol, 0, 2, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A2:C2","A5"],"f1":"A2=$A$1"}})"},
  });
}

// In the first case, inserting 2 rows at row 2 moves A3:B4 and the relative reference A3 down by
// 2, and leaves D1 and the absolute $C$1 alone. When A3:B3 is removed whole, the formula is
// rebased on the next range, C8, and becomes C7.
TEST_F(SheetRowColTest, ConditionalFormatsFollowTheChange) {
  RunCases({
      {"insertion", R"({"cfs":[{"cfId":"a","ranges":["A3:B4","D1"],"f1":"A3>$C$1"}]})",
       Op::kInsertRow, 2, 2, "cfs", R"([{"cfId":"a","ranges":["A5:B6","D1"],"f1":"A5>$C$1"}])"},
      {"whole rows ignore column insertion", R"({"cfs":[{"cfId":"a","ranges":["3:4"],"f1":"A3"}]})",
       Op::kInsertCol, 0, 1, "cfs", R"([{"cfId":"a","ranges":["3:4"],"f1":"B3"}])"},
      {"anchor inside the removed rows follows to the first row after them",
       R"({"cfs":[{"cfId":"a","ranges":["A5:A10"],"f1":"A5>0"}]})", Op::kRemoveRow, 2, 4, "cfs",
       R"([{"cfId":"a","ranges":["A3:A6"],"f1":"A3>0"}])"},
      {"anchor taken from the next range when the first goes",
       R"({"cfs":[{"cfId":"a","ranges":["A3:B3","C8"],"f1":"A3"}]})", Op::kRemoveRow, 2, 1, "cfs",
       R"([{"cfId":"a","ranges":["C7"],"f1":"C7"}])"},
      {"a conditional format without ranges left goes",
       R"({"cfs":[{"cfId":"a","ranges":["A3"],"f1":"A3"},{"cfId":"b","ranges":["B9"],"f1":"B9"}]})",
       Op::kRemoveRow, 1, 3, "cfs", R"([{"cfId":"b","ranges":["B6"],"f1":"B6"}])"},
      {"columns", R"({"cfs":[{"cfId":"a","ranges":["C1:F2"],"f1":"C1"}]})", Op::kRemoveCol, 1, 3,
       "cfs", R"([{"cfId":"a","ranges":["B1:C2"],"f1":"B1"}])"},
  });
}

// The expected cases show the saturation: one column removed inside moves the right edge from
// INT_MAX - 1 to INT_MAX - 2, five inserted would pass INT_MAX and stop there, and merges and
// filters likewise keep the corner at the int limit instead of wrapping to a negative value.
TEST_F(SheetRowColTest, CornersAtTheIntLimitSaturateInsteadOfOverflowing) {
  // Conditional format ranges are stored as the client sends them and A1 parsing saturates, so a
  // corner may lie at the int limit ("ZZZZZZZZZZ" is column INT_MAX - 1, row 99999999999 is row
  // INT_MAX - 1); stored merges and filters may hold any int. Moving them saturates.
  using zoltsh::utils::numToAlpha;
  const std::string wideCf = R"({"cfs":[{"cfId":"c","ranges":["A1:ZZZZZZZZZZ1"],"f1":"A1>0"}]})";
  const std::string tallCf = R"({"cfs":[{"cfId":"c","ranges":["A1:A99999999999"],"f1":"A1>0"}]})";
  const std::string tallValid =
      R"({"validation":{"v":{"validId":"v","type":"whole","ranges":["A1:A99999999999"],"f1":"A1>0"}}})";
  // The same fields as Case, but sheet and expected are std::string because some expected texts
  // are built at run time with numToAlpha.
  struct Limit {
    const char* name;
    std::string sheet;
    Op op;
    int index, amount;
    const char* member;
    std::string expected;
  } cases[] = {
      {"conditional format columns, one removed inside", wideCf, Op::kRemoveCol, 3, 1, "cfs",
       R"([{"cfId":"c","ranges":["A1:)" + numToAlpha(INT_MAX - 2) + R"(1"],"f1":"A1>0"}])"},
      {"conditional format columns, some inserted inside", wideCf, Op::kInsertCol, 3, 5, "cfs",
       R"([{"cfId":"c","ranges":["A1:)" + numToAlpha(INT_MAX) + R"(1"],"f1":"A1>0"}])"},
      {"conditional format rows, some inserted inside", tallCf, Op::kInsertRow, 3, 5, "cfs",
       R"([{"cfId":"c","ranges":["A1:A2147483647"],"f1":"A1>0"}])"},
      {"conditional format rows, some removed inside", tallCf, Op::kRemoveRow, 3, 2, "cfs",
       R"([{"cfId":"c","ranges":["A1:A2147483645"],"f1":"A1>0"}])"},
      {"conditional format wholly at the limit, moved by an insertion",
       R"({"cfs":[{"cfId":"c","ranges":["A99999999999:B99999999999"]}]})", Op::kInsertRow, 0, 2,
       "cfs", R"([{"cfId":"c","ranges":["A2147483647:B2147483647"]}])"},
      {"conditional format anchor removed, next range at the limit",
       R"({"cfs":[{"cfId":"c","ranges":["A1","A99999999999"],"f1":"A1>0"}]})", Op::kRemoveRow, 0, 1,
       "cfs", R"([{"cfId":"c","ranges":["A2147483646"],"f1":"A2147483646>0"}])"},
      {"validation rows, some inserted inside", tallValid, Op::kInsertRow, 3, 5, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A1:A2147483647"],"f1":"A1>0"}})"},
      {"validation rows, some removed inside", tallValid, Op::kRemoveRow, 3, 2, "validation",
       R"({"v":{"validId":"v","type":"whole","ranges":["A1:A2147483645"],"f1":"A1>0"}})"},
      {"filter rows, some inserted inside", R"({"filter":{"id":"f","range":[0,0,2147483647,3]}})",
       Op::kInsertRow, 3, 5, "filter", R"({"id":"f","range":[0,0,2147483647,3]})"},
      {"filter columns, one inserted inside",
       R"({"filter":{"id":"f","range":[0,1,3,2147483647],"filters":["a","b"]}})", Op::kInsertCol, 2,
       1, "filter", R"({"id":"f","range":[0,1,3,2147483647],"filters":["a",null,"b"]})"},
      {"filter from the lowest int, rows removed inside",
       R"({"filter":{"id":"f","range":[-2147483648,0,5,3]}})", Op::kRemoveRow, 0, 2, "filter",
       R"({"id":"f","range":[-2147483648,0,3,3]})"},
      {"filter reversed at the limit, rows inserted inside",
       R"({"filter":{"id":"f","range":[2147483647,0,0,3]}})", Op::kInsertRow, 3, 5, "filter",
       R"({"id":"f","range":[0,0,2147483647,3]})"},
      {"merge rows, some inserted inside", R"({"mergeCells":[[0,0,2147483647,1]]})", Op::kInsertRow,
       3, 5, "mergeCells", "[[0,0,2147483647,1]]"},
      {"merge columns, some removed inside", R"({"mergeCells":[[0,0,1,2147483647]]})",
       Op::kRemoveCol, 3, 2, "mergeCells", "[[0,0,1,2147483645]]"},
  };
  // The same loop as RunCases, over the string-holding table.
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value content = J(c.sheet);
    Sheet sheet(content);
    Apply(sheet, c.op, c.index, c.amount);
    EXPECT_EQ(T(content[c.member]), T(J(c.expected)));
  }
}

// ---------------------------------------------------------------------------------------------
// Repair data

TEST_F(SheetRowColTest, RepairSkipsBadEntriesAndAppliesTheRest) {
  // The filter starts with a null range, which the repair data below gives it again; the sheet has
  // no merges and no conditional formats.
  Json::Value content = J(R"({"rowCount":20,"colCount":10,"mergeCells":[],
      "filter":{"id":"f","enabled":true,"range":null,"filters":[]}})");
  Sheet sheet(content);
  zoltsh::testing::LogCapture log;
  const Json::Value info = J(R"([
      {"pluginName":"ZoltUnknown","rowInfo":{"a":1}},
      {"pluginName":"ZoltFilter","rowInfo":{"filterId":"f","range":[0,0,1],"filters":[]}},
      {"pluginName":"ZoltMergeCell","rowInfo":{"not":"an array"}},
      {"pluginName":"ZoltMergeCell","rowInfo":[[2,0,3,1],[1048576,0,1048577,1],[5,5,6,6]]},
      {"pluginName":"ZoltFilter","rowInfo":{"filterId":"f","range":[0,0,1,3],"filters":["x"]}},
      {"pluginName":"ZoltMergeCell","rowInfo":[[30,12,31,13]]},
      {"pluginName":"ZoltConditionalFormat","rowInfo":[{"cf":{"cfId":"c","ranges":["A3"]},"index":5}]},
      {"pluginName":"ZoltConditionalFormat","rowInfo":[{"cf":{"cfId":""},"index":0}]}])");
  // Row offsets in the filter entry count from the restored block at index 2, so [0,0,1,3] becomes
  // rows 2..3. Merge entries are in sheet coordinates, and the conditional format with index 5
  // ends up after every existing entry, of which there are none.
  zoltsh::internal::RepairRow(sheet, info, 2, 2);
  // The entry's first merge stays; the one past the bounds ends the entry. Beyond the counts is
  // no reason to refuse one.
  EXPECT_EQ(T(content["mergeCells"]), "[[2,0,3,1],[30,12,31,13]]");
  EXPECT_EQ(T(content["filter"]["range"]), "[2,0,3,3]");
  EXPECT_EQ(T(content["filter"]["filters"]), R"(["x"])");
  EXPECT_EQ(T(content["cfs"]), R"([{"cfId":"c","ranges":["A3"]}])");
  // Only log lines that carry the parameter-error marker are counted; one is expected for each
  // entry above that cannot be applied.
  std::vector<std::string> errors;
  for (const std::string& line : log.lines()) {
    if (line.find("Invalid Parameter:") != std::string::npos) errors.push_back(line);
  }
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_THAT(errors[0], ::testing::HasSubstr(R"(Invalid Parameter:Unkown pluginName {"a":1})"));
  EXPECT_THAT(errors[1], ::testing::HasSubstr("Invalid Parameter:invalid parameter"));
  // Each error line must carry a source location that contains "repair" and a line number before
  // the marker.
  EXPECT_THAT(errors[0], ::testing::MatchesRegex(".*repair.*:[0-9]+ Invalid Parameter:.*"));
  // Nothing to do for an empty or missing info.
  const std::string before = T(content);
  // An empty array and a null value are both accepted and leave the content untouched.
  zoltsh::internal::RepairCol(sheet, Json::Value(Json::arrayValue), 0, 1);
  zoltsh::internal::RepairCol(sheet, Json::Value(), 0, 1);
  EXPECT_EQ(T(content), before);
}

// The filter covers columns 2..6. Removing columns 0..3 cuts columns 2 and 3 and their conditions,
// and the range becomes columns 0..2. Inserting 4 columns at 0 moves it to 4..6. The repair puts
// columns 2..3 and c2, c3 back in front.
TEST_F(SheetRowColTest, RepairFilterColumnsRestoresConditionsInPlace) {
  // Filter over columns 2..6; columns 0..3 removed (cutting its left part), then inserted again.
  Json::Value content = J(R"({"rowCount":10,"colCount":10,
      "filter":{"id":"f","enabled":true,"range":[0,2,5,6],"filters":["c2","c3","c4","c5","c6"]}})");
  Sheet sheet(content);
  // Taken before any change, so the filter can be compared in full once removal, insertion and
  // repair have all run.
  const Json::Value original = content;
  sheet.RemoveColumn(0, 4);
  EXPECT_EQ(T(content["filter"]["filters"]), R"(["c4","c5","c6"])");
  sheet.CreateColumn(0, 4);
  zoltsh::internal::RepairCol(
      sheet,
      J(R"([{"pluginName":"ZoltFilter","colInfo":{"filterId":"f","range":[0,2,5,3],"filters":["c2","c3"]}}])"),
      0, 4);
  EXPECT_EQ(T(content["filter"]), T(original["filter"]));
}

// [5,2,3,0] is read as rows 3..5 and columns 0..2. The entry's rows 0..1 are offset by the index 1
// to rows 1..2, which touch the top row 3, so the range becomes rows 1..5.
TEST_F(SheetRowColTest, RepairFilterReadsAStoredRangeByItsOrderedCorners) {
  // Rows 0..2 above a filter stored (by older data) as [5,0,3,2] were removed and are inserted
  // again at the end of the shift; the repair joins the restored rows to the filter's top.
  Json::Value content = J(R"({"rowCount":10,"colCount":5,
      "filter":{"id":"f","enabled":true,"range":[5,2,3,0],"filters":[]}})");
  Sheet sheet(content);
  zoltsh::internal::RepairRow(
      sheet,
      J(R"([{"pluginName":"ZoltFilter","rowInfo":{"filterId":"f","range":[0,0,1,2],"filters":[]}}])"),
      1, 2);
  EXPECT_EQ(T(content["filter"]["range"]), "[1,0,5,2]");
}

// A validation stored beyond the counts has a real anchor: restoring rows above it moves its
// relative references to the restored first cell.
TEST_F(SheetRowColTest, RepairValidationBeyondTheCountsFollowsItsAnchor) {
  // AF150:AF151 is rows 149..150, past the row count of 100. Inserting a row at 149 moves it to
  // rows 150..151, and the formula to AF151.
  Json::Value content = J(R"({"rowCount":100,"colCount":30,"validation":{
      "v":{"validId":"v","type":"whole","ranges":["AF150:AF151"],"f1":"AF150>$A$1"}}})");
  Sheet sheet(content);
  sheet.CreateRow(149, 1);
  // The "top" piece AF1 is row 0 counted from index 149, so it joins rows 149..151 and brings the
  // relative reference back to AF150.
  zoltsh::internal::RepairRow(sheet, J(R"([{"pluginName":"ZoltValidation","rowInfo":[
      {"validId":"v","type":"whole","ranges":[{"dir":"top","range":"AF1"}]}]}])"),
                              149, 1);
  EXPECT_EQ(T(content["validation"]["v"]),
            R"({"f1":"AF150>$A$1","ranges":["AF150:AF152"],"type":"whole","validId":"v"})");
}

// Removing rows 2..5 gives A3:B6 with f1 A3, and cuts the list source E2:E4 (rows 1..3) down to
// E2. Inserting rows at 2 then moves the validation to A7:B10 and leaves E2 where it is.
TEST_F(SheetRowColTest, RepairValidationRegrowsRangesAndFormulas) {
  Json::Value content = J(R"({"rowCount":20,"colCount":10,"validation":{
      "v":{"validId":"v","type":"whole","ranges":["A5:B10"],"f1":"A5>0"},
      "l":{"validId":"l","type":"list","operator":"listRange","ranges":["D1"],"f1":"E2:E4"}}})");
  Sheet sheet(content);
  const Json::Value original = content;
  sheet.RemoveRow(2, 4);
  sheet.CreateRow(2, 4);
  // The top piece A3:B4 is rows 2..3 counted from index 2, so it becomes rows 4..5 and regrows the
  // range to A5:B10, with the formula taken from the entry. The bottom list piece E1:E2 becomes
  // rows 2..3, which gives E2:E4 again.
  zoltsh::internal::RepairRow(sheet, J(R"([{"pluginName":"ZoltValidation","rowInfo":[
      {"validId":"v","type":"whole","ranges":[{"dir":"top","range":"A3:B4"}],"f1":"A5>0"},
      {"validId":"l","type":"list","operator":"listRange","ranges":[],
       "repairList":{"dir":"bottom","range":"E1:E2"}}]}])"),
                              2, 4);
  EXPECT_EQ(T(content["validation"]), T(original["validation"]));
}

// ---------------------------------------------------------------------------------------------
// Pseudo-random sequences checked with the invariant, and removal undone by the repair

class RandomSheet {
 public:
  // A fixed seed gives the same sequence of picks on every run, so a failure reported with its
  // seed can be replayed exactly.
  explicit RandomSheet(unsigned seed) : rng_(seed) {}

  // Both ends are included; lo must not exceed hi.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A range text inside rows × cols.
  Range Block(int rows, int cols, int maxSize) {
    // Needs rows and cols of at least 1. The far corner is clipped to the last row and column, so
    // near the edge a block is smaller than maxSize + 1 on a side.
    const int t = Pick(0, rows - 1), l = Pick(0, cols - 1);
    return Range(t, l, std::min(rows - 1, t + Pick(0, maxSize)),
                 std::min(cols - 1, l + Pick(0, maxSize)));
  }

  // A small sheet with cells, sizes, merges, a filter, validations and conditional formats,
  // written directly in the stored layout. Rules have one range each and formulas relative to it.
  Json::Value Make(bool multiRange) {
    // Counts of at least 8 × 6 leave room for the undo test's removal block of up to 4 with at
    // least one row or column left over.
    const int rows = Pick(8, 14), cols = Pick(6, 10);
    Json::Value s = J("{}");
    Sheet sheet(s);
    // Init runs before the counts are set; the counts then bound every random position below.
    sheet.Init();
    sheet.SetRowCount(rows);
    sheet.SetColCount(cols);
    // The 30 writes may land on the same cell more than once, so the sheet can hold fewer than 30
    // values.
    for (int i = 0; i < 30; ++i) sheet.SetValue(Pick(0, rows - 1), Pick(0, cols - 1), Pick(1, 99));
    // Heights are set from a random row down to 0 in steps of 1 to 3; each height is 20 + its row,
    // so rows can be told apart.
    for (int i = Pick(0, rows - 1); i >= 0; i -= Pick(1, 3)) sheet.SetRowHeight(i, 20 + i);
    for (int i = Pick(0, cols - 1); i >= 0; i -= Pick(1, 3)) sheet.SetColHidden(i, true);
    for (int i = 0; i < 4; ++i) {
      Range r = Block(rows, cols, 3);
      // Single-cell blocks are skipped because a one-cell merge is not kept.
      if (r.GetWidth() * r.GetHeight() > 1) sheet.MergeCells(zoltsh::utils::RangeToJsonArray(r));
    }
    // The filter is written straight into the content, with ordered corners and exactly one
    // condition per column of its range.
    Range f = Block(rows, cols, 5);
    s["filter"] = J(R"({"id":"flt","enabled":true})");
    s["filter"]["range"] = zoltsh::utils::RangeToJsonArray(f);
    s["filter"]["filters"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < f.GetWidth(); ++i)
      s["filter"]["filters"].append("cond" + std::to_string(i));
    for (int i = 0; i < 3; ++i) {
      const std::string id = "v" + std::to_string(i);
      Json::Value& v = s["validation"][id];
      v["validId"] = id;
      // The undo test passes false so that Save sees one range per validation.
      const int n = multiRange ? Pick(1, 2) : 1;
      Range first = Block(rows, cols, 3);
      v["ranges"].append(first.toString());
      if (n == 2) v["ranges"].append(Block(rows, cols, 2).toString());
      // The third validation is a list whose f1 is a range source, so it is moved as a range and
      // never shifted as a formula.
      if (i == 2) {
        v["type"] = "list";
        v["operator"] = "listRange";
        v["f1"] = Block(rows, cols, 3).toString();
      } else {
        v["type"] = "whole";
        // The formula refers to the top-left cell of the validation's first range with relative
        // references, so it follows that anchor.
        v["f1"] =
            Range(first.start.row, first.start.col, first.start.row, first.start.col).toString() +
            ">0";
      }
    }
    for (int i = 0; i < 2; ++i) {
      Json::Value cf;
      cf["cfId"] = "cf" + std::to_string(i);
      Range first = Block(rows, cols, 3);
      // Each conditional format always gets two ranges, whatever multiRange says, and its formula
      // refers to the first range's top-left cell.
      cf["ranges"].append(first.toString());
      cf["ranges"].append(Block(rows, cols, 2).toString());
      cf["f1"] =
          Range(first.start.row, first.start.col, first.start.row, first.start.col).toString() +
          "<>\"\"";
      s["cfs"].append(cf);
    }
    return s;
  }

 private:
  // The only state: every Pick draws from this engine, so the order of calls fixes what each seed
  // produces.
  std::mt19937 rng_;
};

// The content with the formulas of its validations and conditional formats left out.
Json::Value WithoutFormulas(Json::Value s) {
  for (Json::Value& v : s["validation"]) {
    v.removeMember("f1");
    v.removeMember("f2");
  }
  for (Json::Value& cf : s["cfs"]) {
    cf.removeMember("f1");
    cf.removeMember("f2");
  }
  return s;
}

// Strict invariant check that allows content to reach beyond rows and beyond cols past the counts;
// on failure it reports the step, the errors and the whole sheet.
void ExpectConsistent(const Json::Value& s, const std::string& step,
                      zoltsh::testing::Beyond beyond = {}) {
  const std::vector<std::string> errors =
      zoltsh::testing::SheetInvariantErrors(s, zoltsh::testing::InvariantMode::kStrict, beyond);
  if (!errors.empty()) {
    ADD_FAILURE() << step << "\n" << ::testing::PrintToString(errors) << "\n" << T(s);
  }
}

// Inserts, removals, merges, growing writes, and filter, validation and conditional-format changes,
// with the sheet invariant checked after every step. A sheet starts either with everything inside
// its counts, or with its counts cut so that part of its content lies past them; the operations
// of the second kind also reach that far past the counts, and nothing may ever lie further past
// them than the content did at the start.
void RunRandomSequence(unsigned seed, bool pastTheCounts) {
  // The same engine builds the sheet and then picks every operation, so the seed alone fixes the
  // whole sequence.
  RandomSheet rnd(seed);
  Json::Value s = rnd.Make(true);
  zoltsh::testing::Beyond beyond;
  if (pastTheCounts) {
    const int rows = s["rowCount"].asInt(), cols = s["colCount"].asInt();
    // The counts are cut to below their original values, and beyond records how far the stored
    // content now reaches past them.
    s["rowCount"] = rnd.Pick(0, rows - 1);
    s["colCount"] = rnd.Pick(0, cols - 1);
    beyond.rows = rows - s["rowCount"].asInt();
    beyond.cols = cols - s["colCount"].asInt();
  }
  Sheet sheet(s);
  const std::string name =
      "seed " + std::to_string(seed) + (pastTheCounts ? " past the counts" : " inside the counts");
  ExpectConsistent(s, name + " start", beyond);
  // Stops at the first failing step, so one seed reports one problem and not a cascade of
  // follow-on failures.
  for (int step = 0; step < 80 && !::testing::Test::HasFailure(); ++step) {
    // Where the operations reach: the sheet, and as far past it as its content started.
    const int rows = sheet.GetRowCount() + beyond.rows, cols = sheet.GetColCount() + beyond.cols;
    std::string what;
    switch (rnd.Pick(0, 12)) {
      case 0:
        what = "insert rows";
        sheet.CreateRow(rnd.Pick(0, rows), rnd.Pick(1, 3));
        break;
      case 1:
        what = "insert cols";
        sheet.CreateColumn(rnd.Pick(0, cols), rnd.Pick(1, 3));
        break;
      case 2:
        // continue skips both the change and the invariant check below, since nothing was done in
        // this step.
        if (rows < 4) continue;
        what = "remove rows";
        {
          const int at = rnd.Pick(0, rows - 1);
          // The amount is clipped to rows - at, so the block never reaches past the operation
          // range.
          sheet.RemoveRow(at, std::min(rows - at, rnd.Pick(1, 3)));
        }
        break;
      case 3:
        if (cols < 4) continue;
        what = "remove cols";
        {
          const int at = rnd.Pick(0, cols - 1);
          sheet.RemoveColumn(at, std::min(cols - at, rnd.Pick(1, 3)));
        }
        break;
      case 4: {
        what = "merge";
        Range r = rnd.Block(rows, cols, 3);
        if (r.GetWidth() * r.GetHeight() > 1) sheet.MergeCells(zoltsh::utils::RangeToJsonArray(r));
        break;
      }
      case 5:
        what = "write that grows";
        // Writes at the current row count or one past it, so each such write grows the rows by 1
        // or 2.
        sheet.SetValue(sheet.GetRowCount() + rnd.Pick(0, 1), rnd.Pick(0, sheet.GetColCount()), "g");
        break;
      case 6: {
        what = "new filter";
        Range r = rnd.Block(rows, cols, 5);
        sheet.CreateFilter("flt" + std::to_string(step), zoltsh::utils::RangeToJsonArray(r));
        break;
      }
      case 7:
        what = "filter condition";
        // The filter may have been removed or never made, so a condition is only set when the
        // content still holds a filter id.
        if (s["filter"].isMember("id")) {
          sheet.SetFilter(s["filter"]["id"].asString(), rnd.Pick(0, cols - 1), "c");
        }
        break;
      case 8: {
        what = "new validation";
        const Range r = rnd.Block(rows, cols, 3);
        Json::Value v(Json::objectValue);
        // Ids are drawn from v0..v4, so a new validation can reuse the id of one from Make or of
        // an earlier step.
        v["validId"] = "v" + std::to_string(rnd.Pick(0, 4));
        v["type"] = "whole";
        v["f1"] = Range(r.start.row, r.start.col, r.start.row, r.start.col).toString() + ">0";
        sheet.CreateValidation(v, r.toString());
        break;
      }
      case 9:
        what = "validation cut";
        sheet.RemoveValidation("v" + std::to_string(rnd.Pick(0, 4)),
                               rnd.Block(rows, cols, 4).toString());
        break;
      case 10: {
        what = "new conditional format";
        const Range r = rnd.Block(rows, cols, 3);
        Json::Value cf(Json::objectValue);
        cf["cfId"] = "cf" + std::to_string(step);
        cf["ranges"].append(r.toString());
        cf["f1"] = Range(r.start.row, r.start.col, r.start.row, r.start.col).toString() + "<>1";
        sheet.CreateCf(cf, rnd.Pick(0, 3));
        break;
      }
      case 11:
        what = "conditional format removed";
        // Only cf0 and cf1 from Make are targeted; conditional formats added in case 10 are named
        // after their step.
        sheet.RemoveCf("cf" + std::to_string(rnd.Pick(0, 1)));
        break;
      default: {
        what = "removal beyond the content";
        const Json::Value before = s;
        if (rnd.Pick(0, 1) == 0) {
          // The removal starts at or past the reach, where only formula references can lie.
          sheet.RemoveRow(rows + rnd.Pick(0, 2), rnd.Pick(1, 3));
        } else {
          sheet.RemoveColumn(cols + rnd.Pick(0, 2), rnd.Pick(1, 3));
        }
        // Nothing but formula references lies there, so nothing else changes.
        EXPECT_EQ(T(WithoutFormulas(s)), T(WithoutFormulas(before)));
      }
    }
    ExpectConsistent(s, name + " step " + std::to_string(step) + " " + what, beyond);
  }
}

// Sixty seeds, each run once with everything inside the counts and once with the counts cut.
TEST_F(SheetRowColTest, RandomSequencesKeepTheSheetConsistent) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    RunRandomSequence(seed, false);
    RunRandomSequence(seed, true);
  }
}

// The counts only say how many rows and columns the sheet shows: the same content with smaller
// counts, so that part of it lies beyond them, changes in exactly the same way under any sequence
// of insertions and removals, at, before or after the end of either, and never lies further past
// the counts than it started.
TEST_F(SheetRowColTest, ContentBeyondTheCountsMovesLikeContentInside) {
  // Drops the counts, which are the one thing expected to differ between the two sheets.
  auto withoutCounts = [](Json::Value s) {
    s.removeMember("rowCount");
    s.removeMember("colCount");
    return T(s);
  };
  for (unsigned seed = 1; seed <= 40; ++seed) {
    RandomSheet rnd(seed);
    Json::Value full = rnd.Make(true);
    Json::Value cut = full;
    // Only the counts are cut; the cells, arrays and rules are identical copies.
    cut["rowCount"] = rnd.Pick(0, full["rowCount"].asInt() - 1);
    cut["colCount"] = rnd.Pick(0, full["colCount"].asInt() - 1);
    const zoltsh::testing::Beyond beyond{full["rowCount"].asInt() - cut["rowCount"].asInt(),
                                         full["colCount"].asInt() - cut["colCount"].asInt()};
    Sheet a(full), b(cut);
    for (int step = 0; step < 60 && !::testing::Test::HasFailure(); ++step) {
      const Op op = static_cast<Op>(rnd.Pick(0, 3));
      const bool rows = op == Op::kInsertRow || op == Op::kRemoveRow;
      // Indexes reach two past the full sheet's count, so changes at, before and past the end of
      // both sheets are exercised.
      const int index = rnd.Pick(0, (rows ? a.GetRowCount() : a.GetColCount()) + 2);
      const int amount = rnd.Pick(1, 4);
      const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                               " op " + std::to_string(static_cast<int>(op)) + " at " +
                               std::to_string(index) + " x" + std::to_string(amount);
      SCOPED_TRACE(name);
      Apply(a, op, index, amount);
      Apply(b, op, index, amount);
      // ASSERT, because once the contents differ every later step would differ too.
      ASSERT_EQ(withoutCounts(cut), withoutCounts(full));
      // The cut sheet's counts are never larger than the full sheet's, and never negative.
      EXPECT_LE(b.GetRowCount(), a.GetRowCount());
      EXPECT_LE(b.GetColCount(), a.GetColCount());
      EXPECT_GE(b.GetRowCount(), 0);
      EXPECT_GE(b.GetColCount(), 0);
      ExpectConsistent(cut, name, beyond);
    }
    // The full sheet started with everything inside its counts, so it is checked with no overhang
    // allowed.
    ExpectConsistent(full, "seed " + std::to_string(seed) + " end");
  }
}

// What a client saves when it removes a block, and what the command set does to undo it: the
// block's cells and sizes, and the repair data of every feature the block cut.
struct Undo {
  // Row keys and column keys are the cell map's own string keys, copied unchanged.
  Json::Value cells;   // row key → row (rows) or row key → {col key → cell} (columns)
  // One array per member, one element per row or column of the block; a null marks a position that
  // held nothing.
  Json::Value arrays;  // member → its elements in the block
  // The repair entries passed to RepairRow or RepairCol, in the order Save adds them: filter,
  // validations, conditional formats, merges.
  Json::Value info = Json::Value(Json::arrayValue);
};

// The part of [s, e] inside [index, last], counted from index, or false when they miss.
bool Cut(int s, int e, int index, int last, int* from, int* to) {
  // Example: s = 3, e = 8, index = 5, last = 6 gives from 0 and to 1, that is rows 5..6 counted
  // from 5.
  if (e < index || s > last) return false;
  *from = std::max(s, index) - index;
  *to = std::min(e, last) - index;
  return true;
}

// dir of a cut for an A1 range: "none" when the range goes whole, "top"/"left" when its start
// went, "bottom"/"right" when its end went, "" when the block lies inside it (insertion regrows).
std::string CutDirection(int s, int e, int index, int last, bool rows) {
  // Example with the block 5..6: range 5..6 gives "none"; 5..9 gives "top"; 2..6 gives "bottom";
  // 2..9 gives "", since the block lies strictly inside and the insertion alone regrows the range.
  if (s >= index && e <= last) return "none";
  if (s >= index) return rows ? "top" : "left";
  if (e <= last) return rows ? "bottom" : "right";
  return "";
}

// Runs on the content before the removal; the counts are read so that A1 ranges are parsed against
// the same sheet size the Sheet uses.
Undo Save(const Json::Value& s, bool rows, int index, int amount) {
  Undo u;
  const int last = index + amount - 1;
  const int nRows = s["rowCount"].asInt(), nCols = s["colCount"].asInt();
  // A pointer to the row or column member of a coordinate, so one loop body serves both
  // directions.
  const zoltsh::utils::Axis axis = rows ? &zoltsh::utils::Coord::row : &zoltsh::utils::Coord::col;
  for (auto it = s["cells"].begin(); it != s["cells"].end(); ++it) {
    const int r = std::stoi(it.name());
    if (rows) {
      // For rows, whole row objects are saved; for columns, only the cells of the block from each
      // row.
      if (r >= index && r <= last) u.cells[it.name()] = *it;
      continue;
    }
    for (auto c = it->begin(); c != it->end(); ++c) {
      const int col = std::stoi(c.name());
      if (col >= index && col <= last) u.cells[it.name()][c.name()] = *c;
    }
  }
  for (const char* key : rows ? std::vector<const char*>{"rowHeights", "hiddenRows"}
                              : std::vector<const char*>{"colWidths", "hiddenCols"}) {
    u.arrays[key] = Json::Value(Json::arrayValue);
    // get returns null past the end of an array, so short or missing arrays still give one element
    // per row or column of the block.
    for (int i = index; i <= last; ++i) u.arrays[key].append(s[key].get(i, Json::Value()));
  }
  auto entry = [&](const char* name, Json::Value payload) {
    Json::Value e;
    e["pluginName"] = name;
    e[rows ? "rowInfo" : "colInfo"] = std::move(payload);
    u.info.append(e);
  };
  // Filter: the part of its range in the block and, for columns, those columns' conditions.
  const Json::Value& fr = s["filter"]["range"];
  int from = 0, to = 0;
  if (fr.isArray() &&
      Cut(fr[rows ? 0 : 1].asInt(), fr[rows ? 2 : 3].asInt(), index, last, &from, &to)) {
    Json::Value p;
    p["filterId"] = s["filter"]["id"];
    p["range"] = fr;
    // The saved range is counted from the block's index, matching the offsets the repair adds
    // back.
    p["range"][rows ? 0 : 1] = from;
    p["range"][rows ? 2 : 3] = to;
    p["filters"] = Json::Value(Json::arrayValue);
    if (rows) {
      // For rows the conditions are kept whole; for columns only the conditions of the cut columns
      // are kept, counted from the filter's left column.
      p["filters"] = s["filter"]["filters"];
    } else {
      const int left = fr[1].asInt();
      for (int c = from + index; c <= to + index; ++c) {
        p["filters"].append(s["filter"]["filters"].get(c - left, Json::Value()));
      }
    }
    entry("ZoltFilter", p);
  }
  // Validations: pieces of the ranges the block cut, and the list source.
  Json::Value validations(Json::arrayValue);
  for (const Json::Value& v : s["validation"]) {
    Json::Value saved = v;
    saved["ranges"] = Json::Value(Json::arrayValue);
    for (const Json::Value& t : v["ranges"]) {
      Range r(t.asString(), nRows, nCols);
      r.Normalize();
      const std::string dir = CutDirection(r.start.*axis, r.end.*axis, index, last, rows);
      // Ranges the block misses, or lies strictly inside, produce no piece, because the insertion
      // alone restores them.
      if (!Cut(r.start.*axis, r.end.*axis, index, last, &from, &to) || dir.empty()) continue;
      r.start.*axis = from;
      r.end.*axis = to;
      Json::Value piece;
      piece["dir"] = dir;
      piece["range"] = r.toString();
      saved["ranges"].append(piece);
    }
    // The list source is saved as its own cut piece, so the repair can regrow the range inside f1.
    if (v["operator"] == "listRange") {
      Range r(v["f1"].asString(), nRows, nCols);
      r.Normalize();
      const std::string dir = CutDirection(r.start.*axis, r.end.*axis, index, last, rows);
      if (Cut(r.start.*axis, r.end.*axis, index, last, &from, &to) && !dir.empty()) {
        r.start.*axis = from;
        r.end.*axis = to;
        saved["repairList"]["dir"] = dir;
        saved["repairList"]["range"] = r.toString();
      }
    }
    // Only validations the block cut are sent, so untouched ones get no entry.
    if (!saved["ranges"].empty() || saved.isMember("repairList")) validations.append(saved);
  }
  if (!validations.empty()) entry("ZoltValidation", validations);
  // Conditional formats touched by the block, whole, with their positions.
  Json::Value cfs(Json::arrayValue);
  // Each conditional format touched by the block is saved whole with its position; break stops a
  // format with two cut ranges from being saved twice.
  for (Json::ArrayIndex i = 0; i < s["cfs"].size(); ++i) {
    for (const Json::Value& t : s["cfs"][i]["ranges"]) {
      Range r(t.asString(), nRows, nCols);
      r.Normalize();
      if (Cut(r.start.*axis, r.end.*axis, index, last, &from, &to)) {
        Json::Value e;
        e["cf"] = s["cfs"][i];
        e["index"] = i;
        cfs.append(e);
        break;
      }
    }
  }
  if (!cfs.empty()) entry("ZoltConditionalFormat", cfs);
  // Merges the block touched, in sheet coordinates.
  Json::Value merges(Json::arrayValue);
  // Merges are saved whole in sheet coordinates, unlike the filter and validation pieces, which
  // count from the index.
  for (const Json::Value& m : s["mergeCells"]) {
    if (Cut(m[rows ? 0 : 1].asInt(), m[rows ? 2 : 3].asInt(), index, last, &from, &to)) {
      merges.append(m);
    }
  }
  if (!merges.empty()) entry("ZoltMergeCell", merges);
  return u;
}

// Runs after the block has been inserted again and before the repair, putting back the cells and
// array entries that Save recorded.
void Restore(Json::Value& s, const Undo& u, bool rows, int index) {
  for (auto it = u.cells.begin(); it != u.cells.end(); ++it) {
    if (rows) {
      s["cells"][it.name()] = *it;
    } else {
      // Column cells are merged into the existing row objects, which still hold the cells outside
      // the block.
      if (s["cells"][it.name()].isNull()) s["cells"][it.name()] = Json::Value(Json::objectValue);
      for (auto c = it->begin(); c != it->end(); ++c) s["cells"][it.name()][c.name()] = *c;
    }
  }
  // Null elements are skipped, so positions that held nothing are not written.
  for (auto it = u.arrays.begin(); it != u.arrays.end(); ++it) {
    for (Json::ArrayIndex i = 0; i < it->size(); ++i) {
      if ((*it)[i].isNull()) continue;
      Json::Value& a = s[it.name()];
      while (a.size() < index + i) a.append(Json::Value());  // dense, never a sparse index
      a[index + i] = (*it)[i];
    }
  }
}

// The sheet with what means "nothing" dropped and unordered lists sorted.
Json::Value Canonical(Json::Value s) {
  // A temporary Sheet over s compacts it in place before the cleanup below.
  Sheet(s).Compact();
  Json::Value cells(Json::objectValue);
  for (auto it = s["cells"].begin(); it != s["cells"].end(); ++it) {
    // Empty row objects mean the same as no row, so they are dropped.
    if (!it->empty()) cells[it.name()] = *it;
  }
  s["cells"] = cells;
  // Trailing nulls in the per-row and per-column arrays mean the same as a shorter array.
  for (const char* key : {"rowHeights", "hiddenRows", "colWidths", "hiddenCols"}) {
    Json::Value& a = s[key];
    while (!a.empty() && a[a.size() - 1].isNull()) a.resize(a.size() - 1);
  }
  Json::Value& f = s["filter"]["filters"];
  while (!f.empty() && f[f.size() - 1].isNull()) f.resize(f.size() - 1);
  // The order of merges carries no meaning, so they are sorted by their text before comparing.
  std::vector<std::string> merges;
  for (const Json::Value& m : s["mergeCells"]) merges.push_back(T(m));
  std::sort(merges.begin(), merges.end());
  s["mergeCells"] = Json::Value(Json::arrayValue);
  for (const std::string& m : merges) s["mergeCells"].append(J(m));
  return s;
}

// The repair data comes from Save, and the test expects no log line from it, so every entry it
// writes must be accepted.
TEST_F(SheetRowColTest, RemovalUndoneWithRepairDataRestoresTheSheet) {
  zoltsh::testing::LogCapture log;
  int cutting = 0;
  for (unsigned seed = 1; seed <= 400 && !::testing::Test::HasFailure(); ++seed) {
    RandomSheet rnd(seed);
    Json::Value s = rnd.Make(false);
    // Even seeds remove rows and odd seeds remove columns.
    const bool rows = seed % 2 == 0;
    Sheet sheet(s);
    const int count = rows ? sheet.GetRowCount() : sheet.GetColCount();
    // index is at most count - 2 and amount at most count - index - 1, so at least one row or
    // column remains after the block. Example: count 10 and index 8 allow only amount 1.
    const int index = rnd.Pick(0, count - 2);
    const int amount = rnd.Pick(1, std::min(4, count - index - 1));
    const Json::Value original = s;
    const Undo undo = Save(s, rows, index, amount);
    // A seed counts as cutting when the block touched at least three features, so the check at the
    // end shows that combined repairs were exercised.
    if (undo.info.size() >= 3) ++cutting;
    if (rows) {
      // The order follows what a client does to undo: remove, insert the empty block again, put
      // back cells and arrays, then apply the repair entries.
      sheet.RemoveRow(index, amount);
      sheet.CreateRow(index, amount);
      Restore(s, undo, rows, index);
      zoltsh::internal::RepairRow(sheet, undo.info, index, amount);
    } else {
      sheet.RemoveColumn(index, amount);
      sheet.CreateColumn(index, amount);
      Restore(s, undo, rows, index);
      zoltsh::internal::RepairCol(sheet, undo.info, index, amount);
    }
    // The invariant is checked with no overhang, since the original had everything inside its
    // counts.
    ExpectConsistent(s, "seed " + std::to_string(seed));
    EXPECT_EQ(T(Canonical(s)), T(Canonical(original)))
        << "seed " << seed << (rows ? " rows " : " cols ") << index << "+" << amount << "\n"
        << T(undo.info);
  }
  // Any logged error means an entry that Save built was refused.
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
  // More than 100 of the 400 seeds must have cut three or more features at once.
  EXPECT_GT(cutting, 100);  // the blocks did cut several features at once
}

}  // namespace
