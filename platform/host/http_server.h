// The host's HTTP/1.1 front: an event-driven server on one thread (Boost.Beast on asio).
//
// Every connection is a small state machine on the server's thread, so idle and slow clients cost
// a few kilobytes each and never hold a thread. What one connection may cost is bounded:
//   - the whole header must arrive within `headerTimeout` of the connection's start or of the end
//     of its previous answer (a kept-alive connection waits that long for its next request), and
//     may hold at most `maxHeaderBytes`;
//   - at most `maxWaiting` connections may be waiting for a header at once: a new connection
//     beyond that closes the one that has waited longest; at most `maxConnections` exist at once,
//     a connection beyond that is closed at once;
//   - the application sees each header before any body byte is read and sets the body limit of
//     that request (or answers at once, without reading the body, and the connection closes);
//     bodies being read or held by the application are reserved against `bodyBudget`, a body
//     beyond it answers 503;
//   - a body must arrive within `bodyTimeout` plus its length at `minBodyRate`;
//   - every piece of an answer must be taken by the client within `writeTimeout`.
// "Expect: 100-continue" is answered only once the application accepted the header.
//
// Ownership: the server owns its connections; an HttpExchange (one request) is shared between its
// connection and the application until the application answered it.
// Failure: Bind reports a port in use or any other bind failure; I/O failures end their connection
// only.
// Thread safety: the application's OnHeader and OnRequest run on the server's thread and must not
// block; HttpExchange::Respond may be called from any thread, once.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zolt_fd.h"

namespace ZOLT::Host {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct HttpLimits {
  size_t maxHeaderBytes = 16 * 1024;
  uint64_t bodyBudget = 256ull << 20;
  std::chrono::milliseconds headerTimeout{10000};
  std::chrono::milliseconds bodyTimeout{30000};
  uint64_t minBodyRate = 64 * 1024;  // bytes per second, on top of bodyTimeout
  std::chrono::milliseconds writeTimeout{30000};
  size_t maxConnections = 4096;
  size_t maxWaiting = 512;
};

// A body sent from an open file: `length` bytes from `offset`.
struct HttpFileBody {
  std::shared_ptr<ZOLTUniqueFd> fd;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct HttpAnswer {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<HttpFileBody> file;  // when set, the body instead of `body`
  bool close = false;                // close the connection after this answer
};

class Connection;

// One request and, later, its answer.
class HttpExchange {
 public:
  HttpExchange(std::weak_ptr<Connection> connection, std::string remote)
      : connection_(std::move(connection)), remote_(std::move(remote)) {}
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // The header from OnHeader on; the body once OnRequest runs. The application may take the body.
  HttpRequest& request() { return request_; }
  const std::string& remote() const { return remote_; }
  std::optional<uint64_t> contentLength() const { return contentLength_; }

  // What the application keeps about this request between OnHeader and its answer.
  std::any state;

  // Sends the answer; `sent` then runs on the server's thread with whether all of it was written
  // (false also when the connection was gone). Later calls are ignored.
  void Respond(HttpAnswer answer, std::function<void(bool sent)> sent = {});
  bool Responded() const { return responded_.load(); }

 private:
  friend class Connection;
  std::weak_ptr<Connection> connection_;
  // Keeps the connection while the application works on the request (no read is pending then).
  std::shared_ptr<Connection> hold_;
  std::string remote_;
  HttpRequest request_;
  std::optional<uint64_t> contentLength_;
  std::atomic<bool> responded_{false};
  uint64_t reserved_ = 0;  // bytes of the body budget held for this request
  std::atomic<uint64_t>* budget_ = nullptr;
};

class HttpApplication {
 public:
  virtual ~HttpApplication() = default;
  // The header is in. Returns the most body bytes this request may send; or answers through
  // exchange.Respond, and the body is not read.
  virtual uint64_t OnHeader(HttpExchange& exchange) = 0;
  // The whole request is in: hand it to another thread, which answers through the exchange.
  virtual void OnRequest(std::shared_ptr<HttpExchange> exchange) = 0;
  // The answer to a request the server refuses itself: 400 (malformed), 413 (body over the limit
  // OnHeader gave), 431 (header too large), 503 (body budget exhausted). `exchange` is null when
  // no header was read.
  virtual HttpAnswer ServerError(unsigned status, const HttpExchange* exchange) = 0;
};

class HttpServer {
 public:
  HttpServer(HttpApplication& app, HttpLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port); false with a message in *error when the port is in
  // use or cannot be bound.
  bool Bind(int port, std::string* error);
  int port() const;
  // Runs the event loop on a thread of its own.
  void Start();
  // Stops listening, closes every connection and joins the thread.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ZOLT::Host
