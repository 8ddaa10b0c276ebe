// ValueHandler: the streaming reader's handler that collects the cell values of one sheet.
//
// A sheet's JSON is {"cells": {row: {column: {"v": value, ...}}}, ...other members}. Only the "v"
// of the cell objects three levels below the root's "cells" are collected, in the order of the
// file, each followed by one space: strings as they are, integers in decimal, other numbers with
// "%f" (six decimals), booleans as TRUE and FALSE; null adds nothing. When "cells" closes the
// handler stops the reader (state kDone), so the rest of a big sheet is never read.
//
// A "v" that is an object or an array gives no text (its content is skipped and counted in
// skippedValues). A "cells" that is not an object gives nothing either.
//
// depth counts the open objects (-1 before the root, 0 inside it); arrays do not count.
//
// Ownership and threads: a plain value used by one reader on one thread.
#pragma once

#include <rapidjson/reader.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace zoltsh::fts {

class ValueHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueHandler> {
 public:
  enum State : int { kStart = 0, kInCells = 1, kValue = 2, kDone = 3 };

  explicit ValueHandler(std::string& text) : text_(text) {}

  int state() const { return state_; }
  size_t skippedValues() const { return skipped_; }

  bool StartObject() {
    // The root's "cells" opens: from now on cell values count.
    if (cellsPending_) cellsPending_ = false;
    SkipCompound();
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (state_ == kInCells && depth_ == 1) {
      state_ = kDone;
      return false;
    }
    --depth_;
    return true;
  }
  bool StartArray() {
    // "cells" as an array is not a grid.
    if (cellsPending_) {
      cellsPending_ = false;
      state_ = kStart;
    }
    SkipCompound();
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return true; }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view key(str, length);
    if (depth_ == 0 && key == "cells" && state_ == kStart) {
      state_ = kInCells;
      cellsPending_ = true;
    } else if (depth_ == 3 && key == "v" && state_ == kInCells) {
      state_ = kValue;
    }
    return true;
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (Scalar()) {
      text_.append(str, length);
      text_.push_back(' ');
    }
    return true;
  }
  bool Int(int i) { return Number("%d", i); }
  bool Uint(unsigned u) { return Number("%u", u); }
  bool Int64(int64_t i) { return Number("%lld", static_cast<long long>(i)); }
  bool Uint64(uint64_t u) { return Number("%llu", static_cast<unsigned long long>(u)); }
  bool Double(double d) { return Number("%f", d); }
  bool Bool(bool b) {
    if (Scalar()) text_ += b ? "TRUE " : "FALSE ";
    return true;
  }
  bool Null() {
    Scalar();
    return true;
  }

 private:
  // A scalar arrived: whether it is a cell value to collect.
  bool Scalar() {
    if (cellsPending_) {
      // "cells" holds a scalar: no grid.
      cellsPending_ = false;
      state_ = kStart;
      return false;
    }
    if (state_ != kValue) return false;
    state_ = kInCells;
    return true;
  }
  // An object or array arrived where a cell value was expected: it gives no text.
  void SkipCompound() {
    if (state_ == kValue) {
      state_ = kInCells;
      ++skipped_;
    }
  }
  template <typename T>
  bool Number(const char* format, T value) {
    if (!Scalar()) return true;
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    if (n > 0) {
      text_.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                  : sizeof buffer - 1);
      text_.push_back(' ');
    }
    return true;
  }

  std::string& text_;
  int depth_ = -1;
  int state_ = kStart;
  bool cellsPending_ = false;
  size_t skipped_ = 0;
};

}  // namespace zoltsh::fts
