// The envelope of a call to /webapi/entry, read without building a value tree.
//
// The parent process must know a call's API and method (for the share-link allow-list and its
// logs) and must refuse what would cost a worker too much before any worker parses the body. A
// tree of small values costs tens of times the text, so the text is scanned once with a SAX
// reader that keeps only "api", "method" and "version" and counts every value.
//
// Failure: kMalformed when the body is not a JSON object with "api" and "method" texts, an integer
// "version" and "params" absent, null or an object (the worker applies the same rules);
// kTooManyValues as soon as the count passes the limit (the rest is not read).
// Thread safety: no state; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ZOLT::Host {

struct Envelope {
  std::string api;
  std::string method;
  int version = 0;
};

enum class EnvelopeStatus { kOk, kMalformed, kTooManyValues };

EnvelopeStatus ScanEnvelope(const std::string& body, size_t maxValues, Envelope* out);

}  // namespace ZOLT::Host
