#include "host/http_server.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <limits>
#include <list>
#include <thread>
#include <unordered_map>

#include "core/zolt_syslog.h"

namespace ZOLT::Host {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A body read from a file range with pread, 64 KiB at a time, so a large download never sits in
// memory and the file's own offset is never moved.
struct FileRangeBody {
  using value_type = HttpFileBody;

  // Reports the range length as the body size, not the size of the file.
  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    // Each call reads the next piece at offset + sent_, and the bool tells the serializer whether
    // more follows. Example: length 100000 gives 65536 bytes with true, then 34464 bytes with
    // false, then none.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (sent_ >= body_.length) return boost::none;
      size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_.size(), body_.length - sent_));
      ssize_t n =
          ::pread(body_.fd->get(), chunk_.data(), want, static_cast<off_t>(body_.offset + sent_));
      if (n <= 0) {
        // The file shrank under the answer: the promised length can no longer be kept.
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      // A short read only makes this piece shorter; the next call continues from the new sent_.
      sent_ += static_cast<uint64_t>(n);
      return {{net::const_buffer(chunk_.data(), static_cast<size_t>(n)), sent_ < body_.length}};
    }

   private:
    // Refers to the message's body, which lives as long as the write handler that holds the
    // message.
    const value_type& body_;
    uint64_t sent_ = 0;
    // The returned buffer points into this vector, and the next get overwrites it.
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
  };
};

// Lets one log line of a kind through every 10 s at most, so a flood of refused connections cannot
// flood the log; the line that goes through says how many it stands for. Server thread only.
class LogPace {
 public:
  // True when a line may be logged now; *count is the number of events it stands for.
  bool Ready(size_t* count) {
    // Every event is counted, held ones included, so the next line that passes reports them all.
    // Example: events at 0 s, 3 s and 12 s: the first passes with count 1, the second is held, the
    // third passes with count 2.
    ++pending_;
    auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::seconds(10);
    *count = pending_;
    pending_ = 0;
    return true;
  }

 private:
  // Starts at the clock's epoch, so the first event passes.
  std::chrono::steady_clock::time_point next_{};
  size_t pending_ = 0;
};

}  // namespace

// Server state reached by every connection through its server_ reference.
struct HttpServer::Impl {
  Impl(HttpApplication& a, HttpLimits l) : app(a), limits(l) {}

  void Accept();
  void CloseAll();

  HttpApplication& app;
  HttpLimits limits;
  // Body bytes reserved by live exchanges; atomic because an exchange's destructor returns its
  // share on whichever thread drops it last.
  std::atomic<uint64_t> budget{0};
  // Connections waiting for a header, the longest waiting first.
  std::list<Connection*> waiting;
  // Weak references, so the map keeps no connection alive; each Connection erases its own entry in
  // its destructor.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  LogPace evictions, budgetRefusals, slowBodies, overflows;
  // Declared after the state above: destroying the context destroys the connections its pending
  // handlers hold, and they still leave that state.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  // Delays the next accept after an accept error.
  net::steady_timer acceptPause{io};
  std::thread thread;
  // The port actually bound, read back after binding, so port 0 reports the one the system chose.
  int port = 0;
};

// One client connection, kept alive by the shared_ptr captured in its pending handler or by an
// exchange's hold_.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The peer address is read once, for log lines and the exchange; if it cannot be read, remote_
  // stays empty.
  Connection(HttpServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
  }
  // Leaves the waiting list and the map, so Impl never keeps a pointer to a freed connection.
  ~Connection() {
    StopWaiting();
    server_.connections.erase(this);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() { ReadHeader(); }

  // Ends the connection at once (server thread).
  void Close() {
    StopWaiting();
    beast::error_code ec;
    // Closing makes any pending read or write complete with an error, and its handler then runs no
    // further step.
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  // From any thread: the answer goes out on the server's thread.
  void Post(HttpAnswer answer, std::function<void(bool)> sent) {
    // The captured shared_from_this keeps the connection alive until the posted Deliver runs.
    net::post(stream_.get_executor(),
              [self = shared_from_this(), answer = std::move(answer),
               sent = std::move(sent)]() mutable { self->Deliver(std::move(answer), sent); });
  }

 private:
  void StartWaiting() {
    // Guards against being listed twice.
    if (waiting_) return;
    // At the cap, the oldest is closed first; Close calls its StopWaiting, which erases it, so the
    // list is back to one below the cap before this connection is added.
    if (server_.waiting.size() >= server_.limits.maxWaiting && !server_.waiting.empty()) {
      Connection* oldest = server_.waiting.front();
      size_t count = 0;
      if (server_.evictions.Ready(&count)) {
        ZOLTSyslog(LOG_WARNING,
                   "host/http_server:%d %zu connections wait for a request; closed the longest "
                   "waiting (%zu times since the last such line; from %s)",
                   __LINE__, server_.waiting.size(), count, oldest->remote_.c_str());
      }
      oldest->Close();
    }
    // The iterator is kept so StopWaiting erases in constant time; std::list iterators stay valid
    // while other entries come and go.
    waitingAt_ = server_.waiting.insert(server_.waiting.end(), this);
    waiting_ = true;
  }
  void StopWaiting() {
    if (!waiting_) return;
    server_.waiting.erase(waitingAt_);
    waiting_ = false;
  }

  void ReadHeader() {
    // Replaces the previous request's parser with a fresh one.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
    // A Content-Length is checked against the application's limit once the header is in. (No
    // limit must be the largest number: this Beast compares a length with an empty limit as
    // greater.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Counts as waiting from now until OnHeader, which includes idle time on a kept-alive
    // connection.
    StartWaiting();
    // When the expiry passes, the pending read fails with beast::error::timeout.
    stream_.expires_after(server_.limits.headerTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    // The connection stops waiting whatever the outcome.
    StopWaiting();
    if (ec) {
      if (ec == http::error::header_limit) {
        Refuse(431, nullptr);
      } else if (ec != beast::error::timeout && ec != http::error::end_of_stream &&
                 ec != net::error::eof && ec != net::error::operation_aborted &&
                 ec != net::error::connection_reset && ec != net::error::bad_descriptor &&
                 buffer_.size() > 0) {
        // Reached for any other error while bytes remain buffered, that is a malformed header;
        // timeouts, closes, resets and aborts, or any error with nothing buffered, close without
        // an answer.
        Refuse(400, nullptr);
      } else {
        Close();
      }
      return;
    }
    // The exchange holds only a weak reference back, so an exchange the application keeps does not
    // keep the connection.
    exchange_ = std::make_shared<HttpExchange>(weak_from_this(), remote_);
    exchange_->request_.base() = parser_->get().base();
    if (auto length = parser_->content_length()) exchange_->contentLength_ = *length;
    version_ = parser_->get().version();
    keepAlive_ = parser_->get().keep_alive();
    // The application sees the header before any body byte is read; the value it returns is the
    // body limit.
    const uint64_t limit = server_.app.OnHeader(*exchange_);
    if (exchange_->Responded()) {
      // Answered without the body: the connection cannot be reused.
      closeAfter_ = true;
      // reserved_ is still 0, so dropping the exchange returns no budget; the Deliver that Respond
      // posted runs later and reads closeAfter_.
      exchange_.reset();
      return;
    }
    const std::optional<uint64_t> length = exchange_->contentLength_;
    // A declared length over the limit is refused before any body byte is read.
    if (length && *length > limit) {
      Refuse(413, exchange_.get());
      return;
    }
    // For a chunked body of unknown size, the whole limit is reserved, and with neither a length
    // nor chunking nothing is reserved. Example: Content-Length 1000 reserves 1000, and chunked
    // with a 1 MiB limit reserves 1048576.
    const uint64_t want = length ? *length : (parser_->chunked() ? limit : 0);
    // fetch_add returns the old total, so adding want gives the new total, and the addition is
    // undone when it passes the budget. Example: a 256 MiB budget with 255 MiB reserved refuses
    // want 2 MiB with 503.
    if (server_.budget.fetch_add(want) + want > server_.limits.bodyBudget) {
      server_.budget.fetch_sub(want);
      size_t count = 0;
      if (server_.budgetRefusals.Ready(&count)) {
        ZOLTSyslog(LOG_WARNING,
                   "host/http_server:%d bodies in memory would pass %llu bytes; refused %llu "
                   "more from %s (%zu refusals since the last such line)",
                   __LINE__, static_cast<unsigned long long>(server_.limits.bodyBudget),
                   static_cast<unsigned long long>(want), remote_.c_str(), count);
      }
      Refuse(503, exchange_.get());
      return;
    }
    // From here the exchange owns the reservation, and its destructor returns it.
    exchange_->reserved_ = want;
    exchange_->budget_ = &server_.budget;
    // The real limit now applies while the body streams in, and a chunked body past it fails with
    // body_limit.
    parser_->body_limit(limit);
    bodyWant_ = want;
    // Already done when the header declared no body, so OnBody runs without another read.
    if (parser_->is_done()) {
      OnBody({});
      return;
    }
    auto expect = parser_->get()[http::field::expect];
    // 100 Continue goes out only after the application accepted the header and the budget was
    // reserved, so a refused client is not invited to send its body.
    if (beast::iequals(expect, "100-continue")) {
      // Shared, so the message lives until the write completes; the handler captures it.
      auto go =
          std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
      stream_.expires_after(server_.limits.writeTimeout);
      http::async_write(stream_, *go, [self = shared_from_this(), go](beast::error_code e, size_t) {
        // If the interim answer cannot be written, the connection ends.
        if (e) return self->Close();
        self->ReadBody();
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    // Extra time in proportion to the body. Example: 1 MiB at 64 KiB/s adds 16000 ms, which makes
    // 46 s with the default bodyTimeout.
    auto allowance = std::chrono::milliseconds(bodyWant_ * 1000 / server_.limits.minBodyRate);
    stream_.expires_after(server_.limits.bodyTimeout + allowance);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    // A body that grew past the limit OnHeader gave.
    if (ec == http::error::body_limit) {
      Refuse(413, exchange_.get());
      return;
    }
    if (ec) {
      size_t count = 0;
      // Only timeouts reach the pacer and the log; other errors close quietly.
      if (ec == beast::error::timeout && server_.slowBodies.Ready(&count)) {
        ZOLTSyslog(LOG_WARNING,
                   "host/http_server:%d body from %s too slow; connection closed (%zu since the "
                   "last such line)",
                   __LINE__, remote_.c_str(), count);
      }
      // The exchange's only owner is here, so dropping it returns its reserved budget.
      exchange_.reset();
      Close();
      return;
    }
    // No read is pending while the application works, so no timer must fire.
    stream_.expires_never();
    exchange_->request_.body() = std::move(parser_->get().body());
    parser_.reset();
    // hold_ keeps the connection alive while no handler does; Respond moves it out again.
    exchange_->hold_ = shared_from_this();
    // The server gives up its own reference, and the application's copy decides the exchange's
    // lifetime.
    server_.app.OnRequest(std::move(exchange_));
  }

  // Answers a request the server refuses itself; the connection closes afterwards.
  void Refuse(unsigned status, HttpExchange* exchange) {
    HttpAnswer answer = server_.app.ServerError(status, exchange);
    // Marks the exchange answered, so a later Respond from the application is ignored.
    if (exchange != nullptr) exchange->responded_ = true;
    // Releases any budget the exchange had reserved.
    exchange_.reset();
    closeAfter_ = true;
    // Called directly, since this already runs on the server thread.
    Deliver(std::move(answer), {});
  }

  void Deliver(HttpAnswer answer, const std::function<void(bool)>& sent) {
    // The connection may have closed between Respond and this posted call; the callback still
    // learns of it with false.
    if (!stream_.socket().is_open()) {
      if (sent) sent(false);
      return;
    }
    // Kept open only if the client asked for it, the server neither refused nor answered early,
    // and the answer does not ask to close.
    const bool keepAlive = keepAlive_ && !closeAfter_ && !answer.close;
    if (answer.file) {
      auto message = std::make_shared<http::response<FileRangeBody>>();
      message->body() = std::move(*answer.file);
      // Both branches set Content-Length, so an answer is never sent chunked.
      message->content_length(message->body().length);
      Send(std::move(message), answer, keepAlive, sent);
    } else {
      auto message = std::make_shared<http::response<http::string_body>>();
      message->body() = std::move(answer.body);
      message->content_length(message->body().size());
      Send(std::move(message), answer, keepAlive, sent);
    }
  }

  template <class Body>
  void Send(std::shared_ptr<http::response<Body>> message, const HttpAnswer& answer, bool keepAlive,
            const std::function<void(bool)>& sent) {
    // Answers a 1.0 client in 1.0 and every other client in 1.1.
    message->version(version_ == 10 ? 10 : 11);
    message->result(answer.status);
    message->set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) message->insert(name, value);
    message->keep_alive(keepAlive);
    // The serializer refers to *message, so the write handler holds both until the answer is done.
    auto serializer = std::make_shared<http::response_serializer<Body>>(*message);
    WriteSome(std::move(message), std::move(serializer), sent);
  }

  // Writes the answer piece by piece, each within the write time-out, so a slow reader of a large
  // download keeps its connection while it makes progress.
  template <class Body>
  void WriteSome(std::shared_ptr<http::response<Body>> message,
                 std::shared_ptr<http::response_serializer<Body>> serializer,
                 std::function<void(bool)> sent) {
    stream_.expires_after(server_.limits.writeTimeout);
    // Taken before the capture list moves serializer out, which would leave the pointer empty.
    http::response_serializer<Body>& sr = *serializer;
    http::async_write_some(stream_, sr,
                           [self = shared_from_this(), message = std::move(message),
                            serializer = std::move(serializer),
                            sent = std::move(sent)](beast::error_code ec, size_t) mutable {
                             if (ec) {
                               self->Close();
                               if (sent) sent(false);
                               return;
                             }
                             // Another piece remains: it is written with a fresh time-out.
                             if (!serializer->is_done()) {
                               self->WriteSome(std::move(message), std::move(serializer),
                                               std::move(sent));
                               return;
                             }
                             // The callback runs on the server thread before the next request is
                             // read.
                             if (sent) sent(true);
                             // Uses the keep-alive decision that Send stored in the message.
                             self->AfterAnswer(message->keep_alive());
                           });
  }

  void AfterAnswer(bool keepAlive) {
    if (keepAlive) {
      ReadHeader();
      return;
    }
    // Without closeAfter_ the whole request was read, so there is nothing to drain.
    if (!closeAfter_) {
      Close();
      return;
    }
    // The client may still be sending the body we did not read: closing now would reset the
    // connection and could destroy the answer before the client read it. Stop sending, drain
    // what comes for a short while, then close.
    beast::error_code ec;
    // The half-close ends the answer for the client while its remaining bytes can still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    drained_ = 0;
    // This expiry bounds the whole drain: the pending read fails with a timeout after 2 s.
    stream_.expires_after(std::chrono::seconds(2));
    Drain();
  }

  void Drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              // Stops at any error, the timeout and the client's own close
                              // included, or once more than 1 MiB was drained.
                              if (ec || self->drained_ > (1u << 20)) return self->Close();
                              self->Drain();
                            });
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpExchange> exchange_;
  std::list<Connection*>::iterator waitingAt_;
  bool waiting_ = false;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool closeAfter_ = false;
  uint64_t bodyWant_ = 0;
  size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

HttpExchange::~HttpExchange() {
  // Returns the reservation made in OnHeader; exchanges that never reserved have reserved_ at 0.
  if (budget_ != nullptr && reserved_ > 0) budget_->fetch_sub(reserved_);
}

void HttpExchange::Respond(HttpAnswer answer, std::function<void(bool)> sent) {
  // exchange returns the previous value, so only the first Respond gets past here, and after
  // Refuse none does.
  if (responded_.exchange(true)) return;
  // Before OnRequest, hold_ is empty and the weak reference is used; afterwards the held reference
  // is moved out, so the exchange stops keeping the connection alive.
  std::shared_ptr<Connection> connection = hold_ ? std::move(hold_) : connection_.lock();
  // Here the callback runs on the caller's thread, not the server's.
  if (!connection) {
    if (sent) sent(false);
    return;
  }
  connection->Post(std::move(answer), std::move(sent));
}

void HttpServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Aborted or closed by CloseAll: no new accept is started.
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, for instance: pause instead of spinning on the error.
      ZOLTSyslog(LOG_ERR, "host/http_server:%d accept failed: %s", __LINE__, ec.message().c_str());
      acceptPause.expires_after(std::chrono::milliseconds(100));
      acceptPause.async_wait([this](beast::error_code e) {
        // A wait cancelled by CloseAll ends the accept loop.
        if (!e) Accept();
      });
      return;
    }
    // Over the cap, the new socket is closed without an answer.
    if (connections.size() >= limits.maxConnections) {
      beast::error_code ignored;
      socket.close(ignored);
      size_t count = 0;
      if (overflows.Ready(&count)) {
        ZOLTSyslog(LOG_WARNING,
                   "host/http_server:%d %zu connections open; closed a new one (%zu since the "
                   "last such line)",
                   __LINE__, connections.size(), count);
      }
    } else {
      beast::error_code ignored;
      // Disables Nagle's algorithm, so small answers go out without delay.
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      // The map holds a weak reference; the read handler started next holds the connection.
      connections.emplace(connection.get(), connection);
      connection->Start();
    }
    // Re-armed after every outcome, so one accept stays pending.
    Accept();
  });
}

void HttpServer::Impl::CloseAll() {
  beast::error_code ec;
  acceptor.close(ec);
  acceptPause.cancel();
  // Strong references are taken first, so no connection is destroyed and erases its map entry
  // while the map is being iterated.
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [raw, weak] : connections) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) c->Close();
}

HttpServer::HttpServer(HttpApplication& app, HttpLimits limits)
    : impl_(std::make_unique<Impl>(app, limits)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Bind(int port, std::string* error) {
  beast::error_code ec;
  // Binds the loopback address only, so only this machine can connect.
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  // SO_REUSEADDR only lets a restarted host bind while old connections linger in TIME_WAIT; it
  // never lets two listeners share the port.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  // After a failed step the later ones are skipped, and ec keeps the first error.
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) {
      *error = ec == net::error::address_in_use
                   ? "port " + std::to_string(port) + " on 127.0.0.1 is in use"
                   : "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    }
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  // With port 0 the system picks a free port; the one read back here is what port() returns.
  impl_->port = impl_->acceptor.local_endpoint(ec).port();
  return true;
}

int HttpServer::port() const { return impl_->port; }

void HttpServer::Start() {
  impl_->Accept();
  // Accept is queued before the thread starts, so io.run has work and does not return at once.
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void HttpServer::Stop() {
  // Not started, or stopped already: nothing to do, so the destructor's call after an explicit
  // Stop does nothing.
  if (!impl_->thread.joinable()) return;
  // CloseAll runs on the server thread, the only one that touches connections; io.stop then makes
  // run return without running handlers still queued.
  net::post(impl_->io, [this] {
    impl_->CloseAll();
    impl_->io.stop();
  });
  impl_->thread.join();
}

}  // namespace ZOLT::Host
