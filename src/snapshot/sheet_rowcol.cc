// The sheet view: inserting and removing rows and columns. This file moves the cell grid and the
// per-row and per-column arrays and keeps the counts; the features that name rows and columns
// (merges, filter, validations, conditional formats) follow in sheet_rowcol_features.cc.
//
// An insertion or removal moves everything stored at or after its index, also what lies beyond the
// row or column count (a stored document, or a style, size or merge the client placed there), at
// the sheet's end as anywhere else. An insertion that would push a cell past the sheet's bounds
// is refused whole; sizes, hidden flags and ranges it pushes past them leave the sheet with their
// rows (columns), or end at its last row (column). Growing the sheet for a write
// (EnsureRowColExists) is not an insertion: it only raises the count, so what the client stored on
// the rows it grows over stays on them.
//
// Cells are renumbered by swapping each moved row (or cell) out of its old key and into its new
// one, so no cell is ever copied and no key is left behind empty. Each object (the grid, a row)
// is walked once.
#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "common/json_utils.h"
#include "common/zoltsh_error.h"
#include "snapshot/range.h"
#include "snapshot/sheet.h"
#include "snapshot/sheet_layout.h"

namespace zoltsh {

namespace L = sheet_layout;
using utils::Axis;
using utils::Coord;
using utils::toString;

namespace {

[[noreturn]] void ThrowInvalid(int line) {
  throw InvalidParameter(line, ZOLTSH_FILE, "invalid parameter", ZOLTSH_ERR_USER_INPUT);
}

// An insertion of amount before index on an axis holding count of at most max.
void CheckInsertion(int index, int amount, int count, int max) {
  if (index < 0 || amount < 1) ThrowInvalid(__LINE__);
  if (amount > max - count) ThrowInvalid(__LINE__);  // the count would pass the bound
  if (index > max - amount) ThrowInvalid(__LINE__);  // index + amount overflows or passes it
}

// A removal of amount from index: the last removed index fits an int. Rows or columns beyond the
// count may be removed: what is stored there goes like anything else removed.
void CheckRemoval(int index, int amount) {
  if (index < 0 || amount < 1) ThrowInvalid(__LINE__);
  if (index > INT_MAX - (amount - 1)) ThrowInvalid(__LINE__);
}

// The count after removing amount from index: only the removed rows (columns) that the count
// covered leave it, so a removal beyond the count leaves it as it is.
int CountAfterRemoval(int count, int index, int amount) {
  const long long inside = std::clamp<long long>(static_cast<long long>(count) - index, 0, amount);
  return static_cast<int>(count - inside);
}

// Shifts the members of object whose keys are an index >= lo: the first `drop` indexes
// (lo..lo + drop - 1) are removed, the others move to index + delta. Values move by swapping, in
// the order that empties each new key before it is filled: into the slot of a member that moved
// on or was dropped (found without a key lookup) or into a new key, and the keys left empty are
// removed. One walk over the object; a dense row costs one swap per cell and a key insertion or
// removal per index of |delta|. Returns false, having changed nothing, when a member would move
// past index `limit`.
bool ShiftMembers(Json::Value& object, int lo, int delta, int drop, int limit) {
  if (!object.isObject()) return true;
  std::vector<std::pair<int, Json::Value*>> list;
  int hi = -1;
  L::ForEachIndexedMember(object, lo, INT_MAX, [&](int i, Json::Value& member) {
    list.emplace_back(i, &member);
    hi = std::max(hi, i);
  });
  if (list.empty()) return true;
  const long long firstMoved = static_cast<long long>(lo) + drop;
  if (delta > 0 && hi >= firstMoved && static_cast<long long>(hi) + delta > limit) return false;
  const long long span = static_cast<long long>(hi) - lo + 1;
  // The members by index: a table over lo..hi for objects that fill much of it (a row of cells),
  // else the list sorted (the sparse row keys of a large grid).
  const bool dense = span <= 4 * static_cast<long long>(list.size()) + 64;
  std::vector<Json::Value*> table;
  if (dense) {
    table.assign(static_cast<size_t>(span), nullptr);
    for (const auto& [i, member] : list) table[i - lo] = member;
  } else {
    std::sort(list.begin(), list.end());
  }
  auto slotAt = [&](long long index) -> Json::Value* {
    if (index < lo || index > hi) return nullptr;
    if (dense) return table[index - lo];
    auto found = std::lower_bound(list.begin(), list.end(),
                                  std::pair<int, Json::Value*>(static_cast<int>(index), nullptr));
    return found != list.end() && found->first == index ? found->second : nullptr;
  };
  auto visit = [&](auto&& f) {
    if (dense) {
      for (long long i = lo; i <= hi; ++i) {
        if (table[i - lo] != nullptr) f(static_cast<int>(i), table[i - lo]);
      }
    } else {
      for (const auto& [index, value] : list) f(index, value);
    }
  };
  auto visitMovingDown = [&](auto&& f) {  // highest index first
    if (dense) {
      for (long long i = hi; i >= lo; --i) {
        if (table[i - lo] != nullptr) f(static_cast<int>(i), table[i - lo]);
      }
    } else {
      for (auto it = list.rbegin(); it != list.rend(); ++it) f(it->first, it->second);
    }
  };

  visit([&](int index, Json::Value* value) {
    if (index < firstMoved) *value = Json::Value();
  });
  auto moveOne = [&](int index, Json::Value* value) {
    if (index < firstMoved || delta == 0) return;
    const long long target = static_cast<long long>(index) + delta;
    Json::Value* slot = slotAt(target);
    if (slot == nullptr) slot = &object[toString(static_cast<int>(target))];
    slot->swap(*value);
    *value = Json::Value();
  };
  if (delta > 0) {
    visitMovingDown(moveOne);
  } else {
    visit(moveOne);
  }
  // A member slot keeps a value only when a moved member went into it.
  visit([&](int index, Json::Value*) {
    const long long source = static_cast<long long>(index) - delta;
    if (source < firstMoved || source > hi || slotAt(source) == nullptr || delta == 0) {
      if (delta != 0 || index < firstMoved) object.removeMember(toString(index));
    }
  });
  return true;
}

// Inserting amount before index in an object keyed by indexes: the keys from index on move up.
// False, with nothing changed, when a key would pass `last`.
bool InsertIndexedMembers(Json::Value& object, int index, int amount, int last) {
  return ShiftMembers(object, index, amount, 0, last);
}

// Removing amount from index in an object keyed by indexes: the removed keys go and the later
// ones close up.
void RemoveIndexedMembers(Json::Value& object, int index, int amount) {
  ShiftMembers(object, index, -amount, amount, INT_MAX);
}

// Drops the trailing nulls of an array, so it stays no longer than its highest set element.
void TrimNulls(Json::Value& array) {
  Json::ArrayIndex size = array.size();
  while (size > 0 && array[size - 1].isNull()) --size;
  array.resize(size);
}

// amount nulls spliced into the array member key at index, when index lies inside it. Elements
// pushed past the sheet's bound (sizes and flags of rows or columns pushed off the sheet) go.
void SpliceNulls(Json::Value& content, const char* key, int index, int amount, int bound) {
  Json::Value* array = L::Find(content, key);
  if (array == nullptr || !array->isArray() || static_cast<unsigned>(index) >= array->size()) {
    return;
  }
  const bool inside = array->size() <= static_cast<Json::ArrayIndex>(bound);
  Json::Value nulls(Json::arrayValue);
  nulls.resize(static_cast<Json::ArrayIndex>(amount));
  utils::SpliceJsonArray(*array, static_cast<unsigned>(index), 0, nulls);
  if (inside && array->size() > static_cast<Json::ArrayIndex>(bound)) {
    array->resize(static_cast<Json::ArrayIndex>(bound));
    TrimNulls(*array);
  }
}

// amount elements removed from the array member key at index, when index lies inside it. Trailing
// nulls left behind are dropped, so the array stays no longer than its highest set element.
void SpliceOut(Json::Value& content, const char* key, int index, int amount) {
  Json::Value* array = L::Find(content, key);
  if (array == nullptr || !array->isArray() || static_cast<unsigned>(index) >= array->size()) {
    return;
  }
  utils::SpliceJsonArray(*array, static_cast<unsigned>(index), static_cast<unsigned>(amount),
                         Json::Value());
  TrimNulls(*array);
}

Json::Value* Grid(Json::Value& content) {
  Json::Value* cells = L::Find(content, L::kCells);
  return cells != nullptr && cells->isObject() ? cells : nullptr;
}

}  // namespace

void Sheet::CreateRow(int index, int amount) {
  CheckInsertion(index, amount, rowCount_, kMaxRows);
  CheckMember(L::kRowCount, Json::intValue);
  if (Json::Value* cells = Grid(*content_)) {
    if (!InsertIndexedMembers(*cells, index, amount, kMaxRows - 1)) ThrowInvalid(__LINE__);
  }
  SpliceNulls(*content_, L::kRowHeights, index, amount, kMaxRows);
  SpliceNulls(*content_, L::kHiddenRows, index, amount, kMaxRows);
  CreateMergeCellRowCol(&Coord::row, index, amount);
  CreateFilterRow(index, amount);
  CreateValidRowCol(&Coord::row, index, amount);
  CreateCfRowCol(&Coord::row, index, amount);
  SetRowCount(rowCount_ + amount);
}

void Sheet::CreateColumn(int index, int amount) {
  CheckInsertion(index, amount, colCount_, kMaxCols);
  CheckMember(L::kColCount, Json::intValue);
  if (Json::Value* cells = Grid(*content_)) {
    // A row whose cells cannot move takes back the rows moved before it: all move, or none.
    std::vector<Json::Value*> moved;
    for (Json::Value& row : *cells) {
      if (!row.isObject()) continue;
      if (!InsertIndexedMembers(row, index, amount, kMaxCols - 1)) {
        for (Json::Value* done : moved) RemoveIndexedMembers(*done, index, amount);
        ThrowInvalid(__LINE__);
      }
      moved.push_back(&row);
    }
  }
  SpliceNulls(*content_, L::kColWidths, index, amount, kMaxCols);
  SpliceNulls(*content_, L::kHiddenCols, index, amount, kMaxCols);
  CreateMergeCellRowCol(&Coord::col, index, amount);
  CreateFilterColumn(index, amount);
  CreateValidRowCol(&Coord::col, index, amount);
  CreateCfRowCol(&Coord::col, index, amount);
  SetColCount(colCount_ + amount);
}

void Sheet::RemoveRow(int index, int amount) {
  CheckRemoval(index, amount);
  CheckMember(L::kRowCount, Json::intValue);
  if (Json::Value* cells = Grid(*content_)) RemoveIndexedMembers(*cells, index, amount);
  SpliceOut(*content_, L::kRowHeights, index, amount);
  SpliceOut(*content_, L::kHiddenRows, index, amount);
  RemoveMergeCellRowCol(&Coord::row, index, amount);
  RemoveFilterRow(index, amount);
  RemoveValidRowCol(&Coord::row, index, amount);
  RemoveCfRowCol(&Coord::row, index, amount);
  SetRowCount(CountAfterRemoval(rowCount_, index, amount));
}

void Sheet::RemoveColumn(int index, int amount) {
  CheckRemoval(index, amount);
  CheckMember(L::kColCount, Json::intValue);
  if (Json::Value* cells = Grid(*content_)) {
    for (Json::Value& row : *cells) {
      if (row.isObject()) RemoveIndexedMembers(row, index, amount);
    }
  }
  SpliceOut(*content_, L::kColWidths, index, amount);
  SpliceOut(*content_, L::kHiddenCols, index, amount);
  RemoveMergeCellRowCol(&Coord::col, index, amount);
  RemoveFilterColumn(index, amount);
  RemoveValidRowCol(&Coord::col, index, amount);
  RemoveCfRowCol(&Coord::col, index, amount);
  SetColCount(CountAfterRemoval(colCount_, index, amount));
}

}  // namespace zoltsh
