/*
 * Implements ScanEnvelope with a rapidjson SAX handler. EnvelopeReader sees every parse event and
 * counts each value against the limit. It also records whether the root is an object and, for
 * top-level members only, the kind of "api", "method", "version" and "params" and the text of the
 * first three. ScanEnvelope then checks those kinds and reparses the version's number text with
 * the value tree, so it accepts only integers the value tree holds as an int.
 */
#include "host/envelope.h"

#include <rapidjson/reader.h>

#include <cstring>

#include "json/json_text.h"

namespace ZOLT::Host {
namespace {

// kAbsent means the member never appeared at the top level; kOther covers booleans and arrays,
// whose content is not kept.
enum class Kind { kAbsent, kNull, kOther, kString, kNumber, kObject };

class EnvelopeReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, EnvelopeReader> {
 public:
  explicit EnvelopeReader(size_t maxValues) : maxValues_(maxValues) {}

  bool Null() { return Value(Kind::kNull, nullptr, 0); }
  bool Bool(bool) { return Value(Kind::kOther, nullptr, 0); }
  // Numbers arrive as their raw text because of kParseNumbersAsStringsFlag, so "version" keeps
  // exactly what was sent.
  bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
    return Value(Kind::kNumber, str, len);
  }
  bool String(const char* str, rapidjson::SizeType len, bool) {
    return Value(Kind::kString, str, len);
  }
  bool Key(const char* str, rapidjson::SizeType len, bool) {
    // Keys inside nested objects are ignored here, which is harmless because Value returns before
    // reading member_ below depth 1; with a duplicate top-level key, the last occurrence wins.
    if (depth_ == 1) member_.assign(str, len);
    return true;
  }
  bool StartObject() {
    // The container counts as a value before depth rises, so the root is seen at depth 0 and a
    // member's object or array at depth 1.
    if (!Value(Kind::kObject, nullptr, 0)) return false;
    return Open();
  }
  bool StartArray() {
    if (!Value(Kind::kOther, nullptr, 0)) return false;
    return Open();
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool tooMany() const { return tooMany_; }
  bool rootIsObject() const { return rootIsObject_; }

  Kind api = Kind::kAbsent, method = Kind::kAbsent, version = Kind::kAbsent, params = Kind::kAbsent;
  std::string apiText, methodText, versionText;

 private:
  // Every value at every depth counts, containers included, but keys do not:
  // {"api":"a","params":{}} counts 3.
  bool Value(Kind kind, const char* str, size_t len) {
    if (++count_ > maxValues_) {
      tooMany_ = true;
      return false;
    }
    if (depth_ == 0) {
      rootIsObject_ = kind == Kind::kObject;
      // Returning false for a non-object root stops the parse at once.
      return rootIsObject_;
    }
    if (depth_ != 1) return true;
    if (member_ == "api") {
      api = kind;
      if (kind == Kind::kString) apiText.assign(str, len);
    } else if (member_ == "method") {
      method = kind;
      if (kind == Kind::kString) methodText.assign(str, len);
    } else if (member_ == "version") {
      version = kind;
      // Only a number records text; "version":"1" records kString and is refused by ScanEnvelope.
      if (kind == Kind::kNumber) versionText.assign(str, len);
    } else if (member_ == "params") {
      params = kind;
    }
    return true;
  }
  // Nesting past kJsonMaxDepth aborts the parse, and ScanEnvelope reports it as kMalformed because
  // tooMany_ stays false.
  bool Open() { return ++depth_ <= Json::kJsonMaxDepth; }
  bool Close() {
    --depth_;
    return true;
  }

  size_t maxValues_;
  size_t count_ = 0;
  unsigned depth_ = 0;
  bool tooMany_ = false;
  bool rootIsObject_ = false;
  std::string member_;
};

}  // namespace

EnvelopeStatus ScanEnvelope(const std::string& body, size_t maxValues, Envelope* out) {
  // A NUL ends the reader's stream early; no JSON text holds one.
  if (std::memchr(body.data(), '\0', body.size()) != nullptr) return EnvelopeStatus::kMalformed;
  EnvelopeReader handler(maxValues);
  rapidjson::StringStream stream(body.c_str());
  rapidjson::Reader reader;
  rapidjson::ParseResult ok =
      reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(stream,
                                                                                           handler);
  // This must come before the check of ok: when the limit stops the handler, the parse fails too,
  // and the caller must see kTooManyValues rather than kMalformed.
  if (handler.tooMany()) return EnvelopeStatus::kTooManyValues;
  if (!ok || !handler.rootIsObject() || handler.api != Kind::kString ||
      handler.method != Kind::kString || handler.version != Kind::kNumber ||
      !(handler.params == Kind::kAbsent || handler.params == Kind::kNull ||
        handler.params == Kind::kObject)) {
    return EnvelopeStatus::kMalformed;
  }
  // The worker reads "version" as an integer the way the value tree does (1.0 is 1).
  Json::Value version;
  // A fraction such as 1.5 or a number beyond int range fails isInt and is refused here.
  if (!Json::fromString(version, handler.versionText) || !version.isInt()) {
    return EnvelopeStatus::kMalformed;
  }
  // out is written only on kOk; every failing path leaves it untouched.
  out->api = std::move(handler.apiText);
  out->method = std::move(handler.methodText);
  out->version = version.asInt();
  return EnvelopeStatus::kOk;
}

}  // namespace ZOLT::Host
