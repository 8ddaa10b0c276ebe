// What the host's parent process does with each HTTP request: logins, logouts and API calls.
//
// On the server's thread it only looks at headers: the route, the session (read before any body
// byte, so a caller without one can send at most a small body) and the body limit. Everything
// that may take time (password hashing, scanning a body, waiting for and talking to a worker)
// runs on a pool of call threads; a call's worker is bounded in time (`callTimeout` for the
// handler, the same again for the response callbacks): past it the worker is killed and replaced
// and the call answers 105.
//
// Ownership: the application borrows the worker pool and the login throttle; its call threads
// hold the leases of the calls they serve.
// Failure: every failure becomes an error answer (see platform/host/README.md for the codes).
// Thread safety: as HttpApplication; Stop from the thread that owns the object, after the server
// and the pool were stopped.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "host/http_server.h"
#include "host/login_throttle.h"
#include "host/worker_pool.h"

namespace ZOLT::Host {

struct HostLimits {
  uint64_t maxBody = 64ull << 20;                // with a session
  uint64_t maxBodyWithoutSession = 64ull << 10;  // share-link calls, logins, logouts
  size_t maxJsonValues = 1000000;
  std::chrono::milliseconds callTimeout{360000};
};

class HostApp : public HttpApplication {
 public:
  HostApp(WorkerPool& pool, LoginThrottle& throttle, HostLimits limits, size_t threads);
  ~HostApp() override;

  uint64_t OnHeader(HttpExchange& exchange) override;
  void OnRequest(std::shared_ptr<HttpExchange> exchange) override;
  HttpAnswer ServerError(unsigned status, const HttpExchange* exchange) override;

  // Waits for the calls in progress to end.
  void Stop();

 private:
  void Auth(HttpExchange& exchange);
  void Logout(HttpExchange& exchange);
  void Entry(const std::shared_ptr<HttpExchange>& exchange);

  WorkerPool& pool_;
  LoginThrottle& throttle_;
  HostLimits limits_;
  boost::asio::thread_pool calls_;
};

}  // namespace ZOLT::Host
