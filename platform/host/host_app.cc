/*
 * Implements the parent's HTTP application in two stages. OnHeader runs on the server's thread: it
 * picks the route, looks up the session for /webapi/entry, stores a CallState in the exchange and
 * returns the body limit. OnRequest then posts the call to the calls_ thread pool, where Auth,
 * Logout or Entry reads that state. Entry scans the envelope, sends a meta frame and the body to a
 * leased worker over its Channel, reads back the answer meta, an inline body and possibly a
 * descriptor, and responds. A completion callback, again on a call thread, reports the outcome to
 * the worker and waits for its ready byte before finishing the lease.
 */
#include "host/host_app.h"

#include <boost/asio/post.hpp>

#include <any>
#include <optional>
#include <string>

#include "account/account.h"
#include "core/zolt_syslog.h"
#include "host/envelope.h"
#include "host/host_errors.h"
#include "host/session_store.h"
#include "json/json_text.h"

namespace ZOLT::Host {
namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Sent as meta "uid" for share-link calls served without a session.
constexpr unsigned kNoUid = 0xffffffffu;

enum class Route { kAuth, kLogout, kEntry };

// What the server's thread learnt of a request from its header.
struct CallState {
  Route route = Route::kEntry;
  // Looked up only for the entry route, so it stays empty for logins and logouts.
  std::optional<Session> session;
};

// The body is {"success":false,"error":{"code":...}}, with "errors" added only when detail is not
// null; most callers pass HTTP status 200 and carry the failure in the code.
HttpAnswer ErrorAnswer(unsigned status, int code, const Json::Value& detail = Json::Value()) {
  Json::Value body(Json::objectValue);
  body["success"] = false;
  body["error"]["code"] = code;
  if (!detail.isNull()) body["error"]["errors"] = detail;
  HttpAnswer answer;
  answer.status = status;
  answer.body = Json::toString(body);
  return answer;
}

// The sid of a call: header X-Zolt-Sid, else the cookie "id".
std::string SidOf(const HttpRequest& req) {
  // The header wins whenever it is present, even with an empty value.
  auto header = req.find("X-Zolt-Sid");
  if (header != req.end()) return std::string(header->value());
  std::string_view cookies;
  if (auto cookie = req.find(http::field::cookie); cookie != req.end()) {
    cookies = std::string_view(cookie->value().data(), cookie->value().size());
  }
  size_t pos = 0;
  // The first cookie item starting with "id=" after leading spaces wins: "a=1; id=xyz; b=2" gives
  // "xyz". Trailing spaces are kept, and "" comes back when no item matches.
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string_view::npos) end = cookies.size();
    std::string_view item = cookies.substr(pos, end - pos);
    size_t start = item.find_first_not_of(' ');
    item.remove_prefix(start == std::string_view::npos ? item.size() : start);
    if (item.substr(0, 3) == "id=") return std::string(item.substr(3));
    pos = end + 1;
  }
  return "";
}

// Methods that serve share-link viewers: they run without a session, as the unknown user.
bool AllowedWithoutSession(const std::string& api, const std::string& method) {
  return (api == "ZOLT.Tabvale.Sheet" && method == "get") ||
         (api == "ZOLT.Tabvale.Sheet.Encrypt" && method == "check");
}

void Answer(HttpExchange& exchange, HttpAnswer answer) { exchange.Respond(std::move(answer)); }

}  // namespace

HostApp::HostApp(WorkerPool& pool, LoginThrottle& throttle, HostLimits limits, size_t threads)
    : pool_(pool), throttle_(throttle), limits_(limits), calls_(threads) {}

HostApp::~HostApp() { Stop(); }

void HostApp::Stop() { calls_.join(); }

// On refusal it answers at once and returns 0 without storing a CallState, which is why
// ServerError tests for one.
uint64_t HostApp::OnHeader(HttpExchange& exchange) {
  const HttpRequest& req = exchange.request();
  const std::string_view target(req.target().data(), req.target().size());
  CallState state;
  if (target == "/webapi/auth") {
    state.route = Route::kAuth;
  } else if (target == "/webapi/logout") {
    state.route = Route::kLogout;
  } else if (target == "/webapi/entry") {
    state.route = Route::kEntry;
  } else {
    Answer(exchange, ErrorAnswer(404, kErrBadRequest));
    return 0;
  }
  // A non-POST request on a known path gets the same 404 as an unknown path.
  if (req.method() != http::verb::post) {
    Answer(exchange, ErrorAnswer(404, kErrBadRequest));
    return 0;
  }
  // Logins and logouts always keep the small limit.
  uint64_t limit = limits_.maxBodyWithoutSession;
  if (state.route == Route::kEntry) {
    // The session decides how much of a body the parent accepts at all: without one, only the
    // small calls of share-link viewers may come.
    state.session = LookupSession(SidOf(req));
    if (state.session) {
      limit = limits_.maxBody;
    } else if (exchange.contentLength() && *exchange.contentLength() > limit) {
      Answer(exchange, ErrorAnswer(200, kErrNoSession));
      return 0;
    }
  }
  exchange.state = std::move(state);
  return limit;
}

HttpAnswer HostApp::ServerError(unsigned status, const HttpExchange* exchange) {
  switch (status) {
    case 413: {
      const auto* state =
          exchange != nullptr ? std::any_cast<CallState>(&exchange->state) : nullptr;
      if (state != nullptr && state->route == Route::kEntry && !state->session) {
        return ErrorAnswer(200, kErrNoSession);
      }
      return ErrorAnswer(413, kErrTooLarge);
    }
    case 503:
      return ErrorAnswer(503, kErrInternal);
    default:
      return ErrorAnswer(status, kErrBadRequest);
  }
}

void HostApp::OnRequest(std::shared_ptr<HttpExchange> exchange) {
  boost::asio::post(calls_, [this, exchange = std::move(exchange)] {
    // The reference any_cast throws std::bad_any_cast unless OnHeader stored a CallState for this
    // exchange.
    switch (std::any_cast<CallState&>(exchange->state).route) {
      case Route::kAuth:
        Auth(*exchange);
        break;
      case Route::kLogout:
        Logout(*exchange);
        break;
      case Route::kEntry:
        Entry(exchange);
        break;
    }
  });
}

void HostApp::Auth(HttpExchange& exchange) {
  const HttpRequest& req = exchange.request();
  Json::Value body;
  // Anything other than an object with string "account" and "passwd" is answered 101 with HTTP
  // status 200.
  if (!Json::fromString(body, req.body()) || !body.isObject() || !body["account"].isString() ||
      !body["passwd"].isString()) {
    Answer(exchange, ErrorAnswer(200, kErrBadRequest));
    return;
  }
  std::string account = body["account"].asString();
  // A locked-out account is refused before its password is hashed.
  if (std::optional<int> wait = throttle_.RetryAfter(account)) {
    Json::Value detail(Json::objectValue);
    detail["retry_after"] = *wait;
    HttpAnswer locked = ErrorAnswer(200, kErrLoginLocked, detail);
    // The wait is given both in the error detail and in the Retry-After header.
    locked.headers.emplace_back("Retry-After", std::to_string(*wait));
    Answer(exchange, std::move(locked));
    return;
  }
  std::string stamp;
  std::optional<Account::User> user =
      Account::CheckPassword(account, body["passwd"].asString(), &stamp);
  if (!user) {
    // %.256s caps the logged account name at 256 characters, since it comes straight from the
    // request.
    ZOLTSyslog(LOG_WARNING, "host/host_app:%d login failed for [%.256s] from %s", __LINE__,
               account.c_str(), exchange.remote().c_str());
    throttle_.Failed(account);
    Answer(exchange, ErrorAnswer(200, kErrLoginFailed));
    return;
  }
  throttle_.Succeeded(account);
  // The stamp filled in by CheckPassword is handed on to the new session.
  std::string sid = CreateSession(user->uid, user->name, stamp);
  if (sid.empty()) {
    Answer(exchange, ErrorAnswer(200, kErrInternal));
    return;
  }
  Json::Value answer(Json::objectValue);
  answer["success"] = true;
  answer["data"]["sid"] = sid;
  HttpAnswer http;
  // The cookie is named "id" to match what SidOf reads; the sid is also in the body for clients
  // that send X-Zolt-Sid instead.
  http.headers.emplace_back("Set-Cookie", "id=" + sid + "; Path=/; HttpOnly; SameSite=Strict");
  http.body = Json::toString(answer);
  Answer(exchange, std::move(http));
}

void HostApp::Logout(HttpExchange& exchange) {
  // A missing or unknown sid answers 119.
  if (!RemoveSession(SidOf(exchange.request()))) {
    Answer(exchange, ErrorAnswer(200, kErrNoSession));
    return;
  }
  HttpAnswer answer;
  answer.body = "{\"success\":true}";
  Answer(exchange, std::move(answer));
}

void HostApp::Entry(const std::shared_ptr<HttpExchange>& exchange) {
  const CallState& state = std::any_cast<CallState&>(exchange->state);
  HttpRequest& req = exchange->request();
  std::string body;
  // Swapping moves the body out of the request without copying it and leaves the request's body
  // empty.
  body.swap(req.body());

  Envelope envelope;
  switch (ScanEnvelope(body, limits_.maxJsonValues, &envelope)) {
    case EnvelopeStatus::kOk:
      break;
    case EnvelopeStatus::kMalformed:
      Answer(*exchange, ErrorAnswer(200, kErrBadRequest));
      return;
    case EnvelopeStatus::kTooManyValues: {
      ZOLTSyslog(LOG_WARNING, "host/host_app:%d a call of %zu bytes from %s holds over %zu values",
                 __LINE__, body.size(), exchange->remote().c_str(), limits_.maxJsonValues);
      Json::Value detail(Json::objectValue);
      detail["limit"] = static_cast<Json::UInt64>(limits_.maxJsonValues);
      // Unlike most refusals here, this one uses HTTP status 413.
      Answer(*exchange, ErrorAnswer(413, kErrTooManyValues, detail));
      return;
    }
  }

  Json::Value meta(Json::objectValue);
  // A caller with a session runs as its own user, even for allow-listed methods.
  if (state.session) {
    meta["uid"] = state.session->uid;
    meta["user"] = state.session->name;
  } else if (AllowedWithoutSession(envelope.api, envelope.method)) {
    meta["uid"] = kNoUid;
    meta["user"] = "";
  } else {
    Answer(*exchange, ErrorAnswer(200, kErrNoSession));
    return;
  }
  meta["lang"] = "enu";
  meta["remote"] = exchange->remote();
  if (auto extra = req.find("X-Extra-Auth-Params"); extra != req.end()) {
    meta["extra"] = std::string(extra->value());
  }

  // A worker that died while idle (and was not yet reaped) fails as soon as the call is handed
  // over, before it could have run anything: the call goes to another worker then.
  const std::string metaText = Json::toString(meta);
  std::shared_ptr<Lease> lease;
  bool ok = false;
  // Each attempt sets a fresh deadline. A send that failed without timing out means the worker was
  // gone, so it is finished unhealthy and the next attempt takes another. A timeout breaks out
  // with ok false and the lease still held; the receives below are then skipped, and the failure
  // branch logs the timeout and answers 105. A pool that cannot give a worker answers 100 at once.
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    lease = pool_.Acquire();
    if (!*lease) {
      Answer(*exchange, ErrorAnswer(200, kErrInternal));
      return;
    }
    lease->channel().SetDeadline(Clock::now() + limits_.callTimeout);
    ok = lease->channel().SendFrame(metaText) && lease->channel().SendFrame(body);
    if (!ok && !lease->channel().TimedOut()) {
      ZOLTSyslog(LOG_WARNING, "host/host_app:%d worker %d was gone before %s %s; another takes it",
                 __LINE__, static_cast<int>(lease->pid()), envelope.api.c_str(),
                 envelope.method.c_str());
      lease->Finish(false);
    } else {
      break;
    }
  }
  if (!*lease) {  // three workers in a row were gone
    Answer(*exchange, ErrorAnswer(200, kErrWorkerDied));
    return;
  }
  Channel& channel = lease->channel();
  // The worker has its copy: the parent's goes at once, not when the answer is out.
  std::string().swap(body);
  std::string answerMetaText;
  std::string inlineBody;
  Json::Value answerMeta;
  ZOLTUniqueFd bodyFd;
  // The worker answers in a fixed order: a meta frame that must be a JSON object, an inline body
  // frame, then a descriptor only when meta "fd" is true. Short-circuiting stops reading at the
  // first failure.
  ok = ok && channel.RecvFrame(answerMetaText) && Json::fromString(answerMeta, answerMetaText) &&
       answerMeta.isObject() && channel.RecvFrame(inlineBody);
  if (ok && answerMeta["fd"].asBool()) {
    int fd = -1;
    ok = channel.RecvFd(&fd);
    // bodyFd takes the descriptor even when RecvFd failed and left it at -1.
    bodyFd.reset(fd);
  }
  if (!ok) {
    // A timeout answers 105; any other channel failure is taken as the worker dying and answers
    // 106.
    const bool late = channel.TimedOut();
    if (late) {
      ZOLTSyslog(LOG_ERR,
                 "host/host_app:%d worker %d passed the time limit of %lld s serving %s %s; "
                 "replaced",
                 __LINE__, static_cast<int>(lease->pid()),
                 static_cast<long long>(limits_.callTimeout.count() / 1000), envelope.api.c_str(),
                 envelope.method.c_str());
    } else {
      ZOLTSyslog(LOG_ERR, "host/host_app:%d worker %d died serving %s %s", __LINE__,
                 static_cast<int>(lease->pid()), envelope.api.c_str(), envelope.method.c_str());
    }
    lease->Finish(false);
    Answer(*exchange, ErrorAnswer(200, late ? kErrTimeLimit : kErrWorkerDied));
    return;
  }

  HttpAnswer answer;
  answer.status = static_cast<unsigned>(answerMeta["status"].asInt());
  answer.contentType = answerMeta["content_type"].asString();
  // "headers" is a list of [name, value] pairs.
  for (const Json::Value& header : answerMeta["headers"]) {
    answer.headers.emplace_back(header[0].asString(), header[1].asString());
  }
  if (bodyFd.valid()) {
    HttpFileBody file;
    file.fd = std::make_shared<ZOLTUniqueFd>(std::move(bodyFd));
    // The file answer is the byte range given by "offset" and "length" in the worker's meta.
    file.offset = answerMeta["offset"].asUInt64();
    file.length = answerMeta["length"].asUInt64();
    answer.file = std::move(file);
  } else {
    answer.body = std::move(inlineBody);
  }
  // Once the answer is out (or could not be), the worker runs the response callbacks; it takes
  // its next call only after reporting ready.
  const std::string api = envelope.api;
  const std::string method = envelope.method;
  // The callback captures the lease by value, so the worker stays leased after Entry returns until
  // the callback finishes.
  exchange->Respond(std::move(answer), [this, lease, api, method](bool sent) {
    // Posting back to calls_ keeps the blocking wait for the worker off whichever thread invokes
    // the callback.
    boost::asio::post(calls_, [this, lease, sent, api, method] {
      Channel& channel = lease->channel();
      // The callbacks get their own callTimeout, counted from now.
      channel.SetDeadline(Clock::now() + limits_.callTimeout);
      char ready = 0;
      // 'S' reports that the answer went out and 'F' that it did not. Only 'R' keeps the worker;
      // any other byte, including the 'Q' of a retiring worker, makes healthy false.
      bool healthy = channel.SendByte(sent ? 'S' : 'F') && channel.RecvByte(ready) && ready == 'R';
      if (channel.TimedOut()) {
        ZOLTSyslog(LOG_ERR,
                   "host/host_app:%d callbacks of worker %d passed the time limit after %s %s; "
                   "replaced",
                   __LINE__, static_cast<int>(lease->pid()), api.c_str(), method.c_str());
      } else if (ready == 'Q') {
        ZOLTSyslog(LOG_INFO, "host/host_app:%d worker %d retires after %s %s", __LINE__,
                   static_cast<int>(lease->pid()), api.c_str(), method.c_str());
      }
      // An unhealthy finish keeps the worker from serving another call through this lease.
      lease->Finish(healthy);
    });
  });
}

}  // namespace ZOLT::Host
