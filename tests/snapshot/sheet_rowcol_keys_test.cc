// Row and column insertion and removal on stored sheets whose content lies at the row and column
// counts, past them, or in sheets that have no counts at all (read as 100 and 30). Whatever the
// counts say, every row (column) key at or after the index moves by the amount and removed keys
// vanish: cells with their styles, borders, comments and meta, sizes and hidden flags, merges,
// the filter and its conditions, validations and conditional formats with their ranges and
// formulas.
//
// The expected sheet is not computed by the sheet code: each stored sheet is described by plain
// coordinates, the rule above is applied to the description, and both the stored content and the
// expected content are written from it by this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json_text.h"
#include "snapshot/command.h"
#include "snapshot/sheet.h"
#include "support/temp_root.h"

namespace {

Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

std::string T(const Json::Value& v) { return Json::toString(v); }

// ---------------------------------------------------------------------------------------------
// The description of a stored sheet

struct Cell {
  int row, col;
};

struct Rect {
  int top, left, bottom, right;
};

// A data validation or a conditional format. Non-list rules carry "f1" = <first cell> ">0", a
// reference relative to the rule's anchor, and "f2" = the absolute references joined by "+". A
// list validation carries its source range in "f1" ("#REF!" once it is gone) and "f2" = "B2",
// which is never rewritten.
struct Rule {
  std::string id;
  std::vector<Rect> ranges;
  std::vector<Cell> absolute;
  bool list = false;
  std::optional<Rect> source;  // list only; empty once removed
};

Rule Formula(std::string id, std::vector<Rect> ranges, std::vector<Cell> absolute) {
  Rule rule;
  rule.id = std::move(id);
  rule.ranges = std::move(ranges);
  rule.absolute = std::move(absolute);
  return rule;
}

Rule List(std::string id, std::vector<Rect> ranges, Rect source) {
  Rule rule;
  rule.id = std::move(id);
  rule.ranges = std::move(ranges);
  rule.list = true;
  rule.source = source;
  return rule;
}

struct Stored {
  std::optional<int> rowCount, colCount;             // absent members read as 100 and 30
  std::map<std::pair<int, int>, std::string> cells;  // (row, col) → cell object as JSON text
  std::map<int, int> rowHeights, colWidths;
  std::map<int, bool> hiddenRows, hiddenCols;
  std::vector<Rect> merges;
  bool hasFilter = false;
  std::optional<Rect> filter;             // empty once all its rows or columns are gone
  std::map<int, std::string> conditions;  // by column
  int conditionsLeft = 0;                 // the column of the first condition's position
  std::vector<Rule> validations, cfs;
};

// ---------------------------------------------------------------------------------------------
// The rule: keys at or after the index move by the amount, removed keys vanish

struct Change {
  const char* cmd;  // "insert_row", "insert_col", "remove_row", "remove_col"
  int index, amount;
  bool Rows() const { return std::string(cmd).substr(7) == "row"; }
  bool Insert() const { return cmd[0] == 'i'; }
};

// The new number of row (column) k, or nothing when k was removed.
std::optional<int> MapKey(int k, const Change& c) {
  if (k < c.index) return k;
  if (c.Insert()) return k + c.amount;
  if (k < c.index + c.amount) return std::nullopt;
  return k - c.amount;
}

// A reference in a formula is not removed with its row: it moves like the rows after the removed
// ones and stops at the first row (column).
int MapReference(int k, const Change& c) {
  if (k < c.index) return k;
  return c.Insert() ? k + c.amount : std::max(0, k - c.amount);
}

// The rows (columns) of the rectangle that are left, renumbered; nothing when none is left.
std::optional<Rect> MapRect(Rect r, const Change& c) {
  int& lo = c.Rows() ? r.top : r.left;
  int& hi = c.Rows() ? r.bottom : r.right;
  std::optional<int> first, last;
  for (int k = lo; k <= hi; ++k) {
    if (std::optional<int> moved = MapKey(k, c)) {
      if (!first) first = moved;
      last = moved;
    }
  }
  if (!first) return std::nullopt;
  // An insertion inside the rectangle widens it: the inserted rows lie between its kept rows.
  lo = *first;
  hi = *last;
  return r;
}

template <typename V>
std::map<int, V> MapKeys(const std::map<int, V>& in, const Change& c) {
  std::map<int, V> out;
  for (const auto& [k, v] : in) {
    if (std::optional<int> moved = MapKey(k, c)) out[*moved] = v;
  }
  return out;
}

// The rectangles left, in order.
std::vector<Rect> MapRects(const std::vector<Rect>& in, const Change& c) {
  std::vector<Rect> out;
  for (const Rect& r : in) {
    if (std::optional<Rect> moved = MapRect(r, c)) out.push_back(*moved);
  }
  return out;
}

void MapRule(Rule& rule, const Change& c) {
  rule.ranges = MapRects(rule.ranges, c);
  for (Cell& cell : rule.absolute)
    (c.Rows() ? cell.row : cell.col) = MapReference(c.Rows() ? cell.row : cell.col, c);
  if (rule.source) rule.source = MapRect(*rule.source, c);
}

Stored ApplyRule(Stored s, const Change& c) {
  const bool rows = c.Rows();
  std::map<std::pair<int, int>, std::string> cells;
  for (const auto& [at, cell] : s.cells) {
    std::pair<int, int> moved = at;
    int& k = rows ? moved.first : moved.second;
    const std::optional<int> to = MapKey(k, c);
    if (!to) continue;
    k = *to;
    cells[moved] = cell;
  }
  s.cells = std::move(cells);
  if (rows) {
    s.rowHeights = MapKeys(s.rowHeights, c);
    s.hiddenRows = MapKeys(s.hiddenRows, c);
  } else {
    s.colWidths = MapKeys(s.colWidths, c);
    s.hiddenCols = MapKeys(s.hiddenCols, c);
  }
  // A merge left over a single cell is no merge.
  s.merges = MapRects(s.merges, c);
  s.merges.erase(
      std::remove_if(s.merges.begin(), s.merges.end(),
                     [](const Rect& r) { return r.top == r.bottom && r.left == r.right; }),
      s.merges.end());
  if (s.filter) {
    s.filter = MapRect(*s.filter, c);
    if (!rows) s.conditions = MapKeys(s.conditions, c);
    // Once the range is gone its conditions keep their positions.
    if (s.filter) s.conditionsLeft = s.filter->left;
  }
  for (std::vector<Rule>* rules : {&s.validations, &s.cfs}) {
    for (Rule& rule : *rules) MapRule(rule, c);
    // A rule without a range left goes.
    rules->erase(std::remove_if(rules->begin(), rules->end(),
                                [](const Rule& r) { return r.ranges.empty(); }),
                 rules->end());
  }
  // The count: an insertion adds its amount; a removal takes away the removed rows that lay
  // inside the count, never those beyond it.
  std::optional<int>& count = rows ? s.rowCount : s.colCount;
  const int before = count.value_or(rows ? 100 : 30);
  if (c.Insert()) {
    count = before + c.amount;
  } else {
    const int inside = std::clamp(before - c.index, 0, c.amount);
    count = before - inside;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Writing the description as sheet content

std::string Letters(int col) {
  std::string out;
  for (int n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
  return out;
}

std::string A1(const Cell& c, bool absolute = false) {
  const std::string dollar = absolute ? "$" : "";
  return dollar + Letters(c.col) + dollar + std::to_string(c.row + 1);
}

std::string A1(const Rect& r) {
  const std::string start = A1(Cell{r.top, r.left});
  if (r.top == r.bottom && r.left == r.right) return start;
  return start + ":" + A1(Cell{r.bottom, r.right});
}

Json::Value Array(const Rect& r) {
  Json::Value a(Json::arrayValue);
  for (int n : {r.top, r.left, r.bottom, r.right}) a.append(n);
  return a;
}

template <typename V>
Json::Value Elements(const std::map<int, V>& values) {
  Json::Value a(Json::arrayValue);
  for (const auto& [k, v] : values) {
    while (a.size() < static_cast<Json::ArrayIndex>(k)) a.append(Json::Value());
    a.append(v);
  }
  return a;
}

Json::Value RuleJson(const Rule& rule, bool validation) {
  Json::Value out(Json::objectValue);
  out[validation ? "validId" : "cfId"] = rule.id;
  out["ranges"] = Json::Value(Json::arrayValue);
  for (const Rect& r : rule.ranges) out["ranges"].append(A1(r));
  if (rule.list) {
    out["type"] = "list";
    out["operator"] = "listRange";
    out["f1"] = rule.source ? A1(*rule.source) : "#REF!";
    out["f2"] = "B2";
    return out;
  }
  if (validation) out["type"] = "whole";
  // The anchor: for a validation the smallest row and column over its ranges' top-left corners,
  // for a conditional format the first cell of its first range.
  Cell anchor{rule.ranges[0].top, rule.ranges[0].left};
  if (validation) {
    for (const Rect& r : rule.ranges) {
      anchor.row = std::min(anchor.row, r.top);
      anchor.col = std::min(anchor.col, r.left);
    }
  }
  out["f1"] = A1(anchor) + ">0";
  std::string f2;
  for (const Cell& c : rule.absolute) f2 += (f2.empty() ? "" : "+") + A1(c, true);
  out["f2"] = f2;
  return out;
}

Json::Value Write(const Stored& s) {
  Json::Value out(Json::objectValue);
  if (s.rowCount) out["rowCount"] = *s.rowCount;
  if (s.colCount) out["colCount"] = *s.colCount;
  out["cells"] = Json::Value(Json::objectValue);
  for (const auto& [at, cell] : s.cells) {
    out["cells"][std::to_string(at.first)][std::to_string(at.second)] = J(cell);
  }
  out["rowHeights"] = Elements(s.rowHeights);
  out["hiddenRows"] = Elements(s.hiddenRows);
  out["colWidths"] = Elements(s.colWidths);
  out["hiddenCols"] = Elements(s.hiddenCols);
  out["mergeCells"] = Json::Value(Json::arrayValue);
  for (const Rect& r : s.merges) out["mergeCells"].append(Array(r));
  out["filter"] = Json::Value(Json::objectValue);
  if (s.hasFilter) {
    out["filter"]["id"] = "flt";
    out["filter"]["enabled"] = true;
    out["filter"]["range"] = s.filter ? Array(*s.filter) : Json::Value();
    // Condition i belongs to the column left + i.
    std::map<int, std::string> byPosition;
    for (const auto& [col, condition] : s.conditions)
      byPosition[col - s.conditionsLeft] = condition;
    out["filter"]["filters"] = Elements(byPosition);
  }
  out["validation"] = Json::Value(Json::objectValue);
  for (const Rule& v : s.validations) out["validation"][v.id] = RuleJson(v, true);
  out["cfs"] = Json::Value(Json::arrayValue);
  for (const Rule& cf : s.cfs) out["cfs"].append(RuleJson(cf, false));
  return out;
}

// What means "nothing" dropped: null and empty rows, null cells, trailing nulls of arrays.
Json::Value Canonical(Json::Value s) {
  Json::Value cells(Json::objectValue);
  for (auto r = s["cells"].begin(); r != s["cells"].end(); ++r) {
    if (!r->isObject()) continue;
    for (auto c = r->begin(); c != r->end(); ++c) {
      if (!c->isNull()) cells[r.name()][c.name()] = *c;
    }
  }
  s["cells"] = cells;
  auto trim = [](Json::Value& a) {
    while (a.isArray() && !a.empty() && a[a.size() - 1].isNull()) a.resize(a.size() - 1);
  };
  for (const char* key : {"rowHeights", "hiddenRows", "colWidths", "hiddenCols"}) trim(s[key]);
  if (s["filter"].isMember("filters")) trim(s["filter"]["filters"]);
  return s;
}

// ---------------------------------------------------------------------------------------------
// The stored sheets

// Something of every kind on the last row and column inside the counts and on the first ones
// beyond (row 8, column 6 of an 8 × 6 sheet), and features that span the counts.
Stored AtTheCounts() {
  Stored s;
  s.rowCount = 8;
  s.colCount = 6;
  s.cells = {{{7, 5}, R"({"v":"last","m":{"s":{"bold":true}}})"},
             {{8, 6}, R"({"m":{"s":{"color":"red"}}})"},
             {{8, 0}, R"({"m":{"c":{"c":"note","t":5,"e":7}}})"},
             {{0, 6}, R"({"m":{"b":[1,null,null,1]}})"},
             {{3, 2}, R"({"v":3,"m":{"k":"meta"}})"}};
  s.rowHeights = {{7, 20}, {8, 30}};
  s.hiddenRows = {{8, true}};
  s.colWidths = {{5, 50}, {6, 60}};
  s.hiddenCols = {{6, true}};
  s.merges = {{6, 4, 8, 6}, {2, 1, 3, 2}};
  s.hasFilter = true;
  s.filter = Rect{1, 1, 8, 6};
  s.conditionsLeft = 1;
  for (int col = 1; col <= 6; ++col) s.conditions[col] = "c" + std::to_string(col);
  s.validations = {Formula("v1", {{7, 1, 8, 6}}, {{8, 6}, {0, 0}}),
                   List("v2", {{8, 0, 9, 0}}, {7, 5, 8, 5})};
  s.cfs = {Formula("c1", {{8, 6, 9, 7}, {2, 2, 2, 2}}, {{7, 5}})};
  return s;
}

// A 4 × 3 sheet whose content lies mostly well beyond its counts.
Stored PastTheCounts() {
  Stored s;
  s.rowCount = 4;
  s.colCount = 3;
  s.cells = {{{1, 1}, R"({"v":"in"})"},
             {{6, 4}, R"({"v":"a","m":{"s":{"i":1},"b":[1,1,1,1]}})"},
             {{7, 9}, R"({"m":{"c":{"c":"far","t":9,"e":3}}})"},
             {{12, 0}, R"({"v":12,"m":{"x":true}})"}};
  s.rowHeights = {{6, 16}, {12, 22}};
  s.hiddenRows = {{7, true}};
  s.colWidths = {{4, 40}, {9, 90}};
  s.hiddenCols = {{5, true}};
  s.merges = {{6, 4, 7, 5}, {10, 7, 12, 9}};
  s.hasFilter = true;
  s.filter = Rect{5, 4, 11, 8};
  s.conditionsLeft = 4;
  for (int col = 4; col <= 8; ++col) s.conditions[col] = "c" + std::to_string(col);
  s.validations = {Formula("v1", {{6, 5, 9, 6}, {11, 4, 11, 4}}, {{12, 9}}),
                   List("v2", {{8, 8, 9, 9}}, {6, 6, 10, 6})};
  s.cfs = {Formula("c1", {{7, 6, 8, 8}}, {{6, 4}, {1, 1}}),
           Formula("c2", {{5, 3, 5, 3}, {9, 7, 12, 7}}, {})};
  return s;
}

// No counts stored (read as 100 rows and 30 columns): rows 98 to 102 and columns 28 to 32.
Stored WithoutCounts() {
  Stored s;
  s.cells = {{{98, 28}, R"({"v":"r98"})"},
             {{99, 29}, R"({"v":"r99","m":{"s":{"u":1}}})"},
             {{100, 30}, R"({"v":"r100"})"},
             {{101, 31}, R"({"m":{"c":{"c":"r101","t":1,"e":2}}})"},
             {{102, 0}, R"({"m":{"b":[null,1,null,null]}})"}};
  s.rowHeights = {{99, 19}, {100, 20}, {101, 21}};
  s.hiddenRows = {{101, true}};
  s.colWidths = {{29, 9}, {30, 10}, {31, 11}};
  s.hiddenCols = {{30, true}};
  s.merges = {{99, 29, 100, 30}};
  s.hasFilter = true;
  s.filter = Rect{98, 28, 102, 31};
  s.conditionsLeft = 28;
  for (int col = 28; col <= 31; ++col) s.conditions[col] = "c" + std::to_string(col);
  s.validations = {Formula("v1", {{100, 29, 101, 31}}, {{101, 30}}),
                   List("v2", {{101, 28, 101, 28}}, {99, 30, 100, 31})};
  s.cfs = {Formula("c1", {{99, 30, 102, 31}}, {{100, 28}})};
  return s;
}

class SheetRowColKeysTest : public ::testing::Test {
 protected:
  zoltsh::testing::TempRoot root_;
};

TEST_F(SheetRowColKeysTest, EveryKeyAtOrAfterTheIndexMovesWhateverTheCounts) {
  const struct {
    const char* name;
    Stored sheet;
    int middleRow, middleCol;  // an index inside the stored content
  } sheets[] = {
      {"content at the counts", AtTheCounts(), 3, 2},
      {"content past the counts", PastTheCounts(), 7, 5},
      {"no counts stored", WithoutCounts(), 100, 30},
  };
  for (const auto& s : sheets) {
    for (const char* cmd : {"insert_row", "insert_col", "remove_row", "remove_col"}) {
      const bool rows = Change{cmd, 0, 1}.Rows();
      const int count = rows ? s.sheet.rowCount.value_or(100) : s.sheet.colCount.value_or(30);
      const int middle = rows ? s.middleRow : s.middleCol;
      // At the start, in the middle, across the end (a removal of two reaches past the count),
      // at the end (the count) and past it.
      for (int index : {0, middle, count - 1, count, count + 2}) {
        for (int amount : {1, 2}) {
          const Change change{cmd, index, amount};
          SCOPED_TRACE(std::string(s.name) + ": " + cmd + " at " + std::to_string(index) + " x" +
                       std::to_string(amount));
          Json::Value content = Write(s.sheet);
          Json::Value command(Json::objectValue);
          command["cmd"] = cmd;
          command["index"] = index;
          command["amount"] = amount;
          zoltsh::Sheet sheet(content);
          const auto function =
              zoltsh::internal::CommandFunctionOf(zoltsh::internal::ParseCommand(cmd));
          ASSERT_NE(function, nullptr);
          EXPECT_NO_THROW(function(sheet, command));
          EXPECT_EQ(T(Canonical(content)), T(Write(ApplyRule(s.sheet, change))));
        }
      }
    }
  }
}

}  // namespace
