// The sheet view: the cell grid ("cells"), cell values and cell meta (style, border, comment).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/zoltsh_error.h"
#include "snapshot/range.h"
#include "snapshot/sheet.h"
#include "snapshot/sheet_layout.h"

namespace zoltsh {

namespace L = sheet_layout;
using utils::toString;

namespace {

// Every check below passes its own __LINE__, so the thrown InvalidParameter records which check
// failed; the function never returns.
[[noreturn]] void ThrowInvalid(int line) {
  throw InvalidParameter(line, ZOLTSH_FILE, "invalid parameter", ZOLTSH_ERR_USER_INPUT);
}

// The stored cell, or nullptr when it or its row is missing.
const Json::Value* FindCell(const Json::Value& content, int row, int col) {
  // Rows and columns are keyed by their index as decimal text, so cell (5, 2) is looked up as
  // "cells"["5"]["2"], one level at a time.
  const Json::Value* cells = L::Find(content, L::kCells);
  if (cells == nullptr) return nullptr;
  const Json::Value* rowObject = L::Find(*cells, toString(row));
  if (rowObject == nullptr) return nullptr;
  return L::Find(*rowObject, toString(col));
}

// Member key of the cell's meta object, or nullptr.
const Json::Value* FindMetaMember(const Json::Value& content, int row, int col, const char* key) {
  // Walks "cells", the row, the cell and then its "m", giving up at the first missing level.
  const Json::Value* cell = FindCell(content, row, col);
  if (cell == nullptr) return nullptr;
  const Json::Value* meta = L::Find(*cell, L::kMeta);
  if (meta == nullptr) return nullptr;
  return L::Find(*meta, key);
}

// Getters return a const reference, so a missing member is reported as the shared null singleton
// rather than a temporary; callers must not write through it.
const Json::Value& OrNull(const Json::Value* v) {
  return v != nullptr ? *v : Json::Value::nullSingleton();
}

}  // namespace

// GetCellMutable can leave a cell stored as null, so a present but null cell must still read as
// absent.
bool Sheet::HasCell(int row, int col) const {
  const Json::Value* cell = FindCell(*content_, row, col);
  return cell != nullptr && !cell->isNull();
}

const Json::Value& Sheet::GetCell(int row, int col) const {
  return OrNull(FindCell(*content_, row, col));
}

// Bounds and the whole path are checked before anything is created, so a throw leaves the content
// unchanged; a missing or null row becomes an object, and operator[] then creates the cell as
// null.
Json::Value& Sheet::GetCellMutable(int row, int col) {
  CheckRow(row);
  CheckCol(col);
  CheckCellPath(row, col, false);
  Json::Value& cells = MutableMember(L::kCells, Json::objectValue);
  Json::Value& rowObject = cells[toString(row)];
  if (rowObject.isNull()) rowObject = Json::Value(Json::objectValue);
  return rowObject[toString(col)];
}

// Returned by value because the "" default is built on the spot and cannot be returned as a
// reference.
Json::Value Sheet::GetValue(int row, int col) const {
  const Json::Value* cell = FindCell(*content_, row, col);
  const Json::Value* v = cell != nullptr ? L::Find(*cell, L::kValue) : nullptr;
  return v != nullptr ? *v : Json::Value("");
}

const Json::Value& Sheet::GetMeta(int row, int col) const {
  const Json::Value* cell = FindCell(*content_, row, col);
  return OrNull(cell != nullptr ? L::Find(*cell, L::kMeta) : nullptr);
}

const Json::Value& Sheet::GetStyle(int row, int col) const {
  return OrNull(FindMetaMember(*content_, row, col, L::kStyle));
}

const Json::Value& Sheet::GetBorder(int row, int col) const {
  return OrNull(FindMetaMember(*content_, row, col, L::kBorder));
}

const Json::Value& Sheet::GetComment(int row, int col) const {
  return OrNull(FindMetaMember(*content_, row, col, L::kComment));
}

// Both count members are checked before either is set, so a bad "colCount" cannot leave "rowCount"
// already raised. For example, row 150 with rowCount_ 100 calls SetRowCount(151).
void Sheet::EnsureRowColExists(int row, int col) {
  CheckRow(row);
  CheckCol(col);
  CheckMember(L::kRowCount, Json::intValue);
  CheckMember(L::kColCount, Json::intValue);
  // Only the counts grow: an insertion at the end would move what the client stored on these rows
  // (the cell's own style or comment among them) away from the value written next.
  if (row >= rowCount_) SetRowCount(row + 1);
  if (col >= colCount_) SetColCount(col + 1);
}

void Sheet::SetValue(int row, int col, const Json::Value& value) {
  CheckRow(row);
  CheckCol(col);
  // A value is a string, number or boolean; null or "" clears it.
  if (value.isObject() || value.isArray()) ThrowInvalid(__LINE__);
  // Every check runs before EnsureRowColExists, the first step that changes the content.
  CheckCellPath(row, col, false);
  CheckMember(L::kRowCount, Json::intValue);
  CheckMember(L::kColCount, Json::intValue);
  EnsureRowColExists(row, col);
  if (value.isNull() || (value.isString() && value.asString().empty())) {
    // ExistingCell finds only a stored object, so clearing never creates a cell or row.
    if (Json::Value* cell = ExistingCell(row, col)) cell->removeMember(L::kValue);
    return;
  }
  // The returned cell is null when new and is turned into an object before "v" is written.
  Json::Value& cell = GetCellMutable(row, col);
  if (cell.isNull()) cell = Json::Value(Json::objectValue);
  cell[L::kValue] = value;
}

void Sheet::SetMeta(int row, int col, const std::string& key, const Json::Value& value) {
  CheckRow(row);
  CheckCol(col);
  CheckCellPath(row, col, true);
  // Removing a key leaves "m" in place even when it becomes empty.
  if (value.isNull()) {
    Json::Value* cell = ExistingCell(row, col);
    Json::Value* meta = cell != nullptr ? L::Find(*cell, L::kMeta) : nullptr;
    if (meta != nullptr && meta->isObject()) meta->removeMember(key);
    return;
  }
  MutableMetaOf(row, col)[key] = value;
}

void Sheet::SetStyle(int row, int col, const Json::Value& style, bool overwrite) {
  CheckRow(row);
  CheckCol(col);
  // A style of any other type returns before any check, so it never throws.
  if (!style.isNull() && !style.isObject()) return;
  CheckCellPath(row, col, true);
  if (overwrite) {
    if (style.isNull()) {
      Json::Value* cell = ExistingCell(row, col);
      Json::Value* meta = cell != nullptr ? L::Find(*cell, L::kMeta) : nullptr;
      if (meta != nullptr && meta->isObject()) meta->removeMember(L::kStyle);
    } else {
      MutableMetaOf(row, col)[L::kStyle] = style;
    }
    return;
  }
  // In merge mode "s" becomes an object even when style is null. Worked case: stored {"bold":
  // true} merged with {"bold": null, "color": "red"} gives {"color": "red"}.
  Json::Value& stored = MutableMetaOf(row, col)[L::kStyle];
  if (!stored.isObject()) stored = Json::Value(Json::objectValue);
  if (style.isNull()) return;
  for (auto it = style.begin(); it != style.end(); ++it) {
    const std::string name = it.name();
    if (it->isNull()) {
      stored.removeMember(name);
    } else {
      stored[name] = *it;
    }
  }
}

void Sheet::SetBorder(int row, int col, const Json::Value& border, bool overwrite) {
  CheckRow(row);
  CheckCol(col);
  // Only the first four entries are read when merging; overwrite stores the whole array, extra
  // entries included.
  if (!border.isNull() && !(border.isArray() && border.size() >= 4)) return;
  CheckCellPath(row, col, true);
  if (overwrite) {
    if (border.isNull()) {
      Json::Value* cell = ExistingCell(row, col);
      Json::Value* meta = cell != nullptr ? L::Find(*cell, L::kMeta) : nullptr;
      if (meta != nullptr && meta->isObject()) meta->removeMember(L::kBorder);
    } else {
      MutableMetaOf(row, col)[L::kBorder] = border;
    }
    return;
  }
  // Worked case: with no stored border, merging [x, null, null, y] gives [x, null, null, y];
  // merging [null, z, null, null] next gives [x, z, null, y].
  Json::Value& stored = MutableMetaOf(row, col)[L::kBorder];
  if (!stored.isArray()) {
    stored = Json::Value(Json::arrayValue);
    for (int i = 0; i < 4; ++i) stored.append(Json::Value());
  }
  if (border.isNull()) return;
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    if (!border[i].isNull()) stored[i] = border[i];
  }
}

void Sheet::SetComment(int row, int col, const std::string& text, uint64_t time, uint32_t editor) {
  CheckRow(row);
  CheckCol(col);
  CheckCellPath(row, col, true);
  if (text.empty()) {
    Json::Value* cell = ExistingCell(row, col);
    Json::Value* meta = cell != nullptr ? L::Find(*cell, L::kMeta) : nullptr;
    if (meta != nullptr && meta->isObject()) meta->removeMember(L::kComment);
    return;
  }
  Json::Value comment(Json::objectValue);
  comment["c"] = text;
  // Time and editor are stored as unsigned JSON integers so that large values keep their sign and
  // width.
  comment["t"] = Json::Value(static_cast<Json::UInt64>(time));
  comment["e"] = Json::Value(static_cast<Json::UInt>(editor));
  MutableMetaOf(row, col)[L::kComment] = std::move(comment);
}

void Sheet::Compact(int fromRow, int toRow) {
  Json::Value* cells = L::Find(*content_, L::kCells);
  if (cells == nullptr || !cells->isObject()) return;
  // Both ends are inclusive: r > to skips a row, so the default range covers rows 0 through
  // rowCount_.
  const int from = fromRow == -1 ? 0 : fromRow;
  const int to = toRow == -1 ? rowCount_ : toRow;
  // Null rows are collected and removed only after the walk, because removing members of "cells"
  // while iterating over it would disturb the iterator.
  std::vector<std::string> nullRows;
  for (auto it = cells->begin(); it != cells->end(); ++it) {
    const std::string key = it.name();
    const int r = utils::toInt(key.c_str());
    if (r < from || r > to) continue;
    if (it->isNull()) {
      nullRows.push_back(key);
    } else if (it->isObject()) {
      std::vector<std::string> nullCells;
      for (auto c = it->begin(); c != it->end(); ++c) {
        if (c->isNull()) nullCells.push_back(c.name());
      }
      // The row's null cells are removed after the inner walk for the same reason; "cells" itself
      // is unchanged at this point, so the outer iterator stays usable.
      for (const std::string& k : nullCells) it->removeMember(k);
    }
  }
  for (const std::string& k : nullRows) cells->removeMember(k);
}

void Sheet::CheckCellPath(int row, int col, bool withMeta) const {
  // The path is checked in the order that GetCellMutable and MutableMetaOf create it. Each missing
  // level ends the check, since nothing below it can be of the wrong type.
  if (!content_->isNull() && !content_->isObject()) ThrowInvalid(__LINE__);
  const Json::Value* cells = L::Find(*content_, L::kCells);
  if (!L::WritableAs(cells, Json::objectValue)) ThrowInvalid(__LINE__);
  if (cells == nullptr) return;
  const Json::Value* rowObject = L::Find(*cells, toString(row));
  if (!L::WritableAs(rowObject, Json::objectValue)) ThrowInvalid(__LINE__);
  if (rowObject == nullptr) return;
  const Json::Value* cell = L::Find(*rowObject, toString(col));
  if (!L::WritableAs(cell, Json::objectValue)) ThrowInvalid(__LINE__);
  if (cell == nullptr || !withMeta) return;
  if (!L::WritableAs(L::Find(*cell, L::kMeta), Json::objectValue)) ThrowInvalid(__LINE__);
}

Json::Value& Sheet::MutableMetaOf(int row, int col) {
  // This relies on CheckCellPath having confirmed that the cell and its "m" are objects or null;
  // null ones become objects here.
  Json::Value& cell = GetCellMutable(row, col);
  if (cell.isNull()) cell = Json::Value(Json::objectValue);
  Json::Value& meta = cell[L::kMeta];
  if (meta.isNull()) meta = Json::Value(Json::objectValue);
  return meta;
}

Json::Value* Sheet::ExistingCell(int row, int col) {
  // FindCell is const, so its result is cast back; content_ itself is not const. Only object cells
  // are returned, so removals never create anything.
  auto* cell = const_cast<Json::Value*>(FindCell(*content_, row, col));
  return cell != nullptr && cell->isObject() ? cell : nullptr;
}

}  // namespace zoltsh
