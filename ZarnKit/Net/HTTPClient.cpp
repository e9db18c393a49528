/*
 * Runs HTTP requests through libcurl's blocking interface and follows redirects itself, so each
 * target is checked before it is contacted. libcurl's callbacks fill one `Transfer` with headers
 * and either a kept body or streamed lines and events, and note there why they stopped it. `run`
 * reads those notes after each hop and returns a response or throws an `HTTPError`. The coroutine
 * versions check the URL, then run the same blocking calls on the pool with cancellation passed
 * along. Requests that carry the same session share its connections, DNS results and TLS sessions.
 */
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

#include "ZarnKit/Foundation/CurlLibrary.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

// libcurl, loaded and set up (the TLS library with it) by the first request rather
// than at every start: a program that speaks no HTTP neither loads nor sets it up. The
// pool comes first: its set-up of the TLS library puts that library's exit handler
// after the joining of the pool's threads, whose per-thread state it frees. A library
// that cannot be loaded or set up fails the request with the reason.
const CurlFunctions& readyCurl() {
  blockingPool();
  const CurlFunctions* functions = nullptr;
  try {
    functions = &curlFunctions();
  } catch (const SharedLibraryError& e) {
    throw HTTPError(HTTPError::Kind::transport, e.what());
  }
  // Runs once for the process and keeps the outcome, so after a failed set-up later requests fail
  // too without trying again.
  static const bool ready = functions->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) throw HTTPError(HTTPError::Kind::transport, "Unable to start the HTTP library");
  return *functions;
}

}  // namespace

// What a session holds: libcurl's share handle and the mutexes guarding it. libcurl keeps a
// pointer to this object for the lock callbacks, so it must stay at one address and is neither
// copied nor moved.
struct HTTPSession::State {
  State() = default;
  // A session that no request used has no share, and `functions` is then null. The body runs
  // before the members are destroyed, so the mutexes still exist while libcurl cleans up.
  ~State() {
    if (share) functions->share_cleanup(share);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // libcurl names the kind of data it is about to touch, and each kind has its own mutex. The
  // access mode is ignored, so readers exclude each other as well. The remainder keeps the index
  // inside the array.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<State*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].unlock();
  }

  // The share, made by the first request that carries the session.
  CURLSH* shared(const CurlFunctions& curl) {
    // Threads that start the first requests together wait here until the share is fully set up.
    // The lock callbacks are in place before any data kind is shared.
    std::call_once(made, [&] {
      functions = &curl;
      share = curl.share_init();
      curl.share_setopt(share, CURLSHOPT_LOCKFUNC, &State::lock);
      curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
      curl.share_setopt(share, CURLSHOPT_USERDATA, this);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share;
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  std::once_flag made;
  const CurlFunctions* functions = nullptr;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLockCount> locks;
};

namespace {

[[noreturn]] void failSchemeNotAllowed() {
  throw HTTPError(HTTPError::Kind::schemeNotAllowed, "Only http:// and https:// URLs are allowed");
}

bool isHTTPURL(const std::string& url) {
  CurlURL handle;
  if (!handle.set(CURLUPART_URL, url)) return false;
  auto scheme = handle.get(CURLUPART_SCHEME);
  return scheme == "http" || scheme == "https";  // libcurl gives it in lower case
}

// 304 isn't among them: it answers a conditional request and has no new target.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// `lines` and `events` stream just the bodies of successful responses; other bodies are kept whole
// in the response.
enum class BodyForm { whole, lines, events };

// The state libcurl's callbacks work on during one call of `run`. The pointers are borrowed, so
// what they point to must outlive that call. The flags record why a callback ended a hop, since
// libcurl's own result code can't tell those reasons apart.
struct Transfer {
  const HTTPRequest* request = nullptr;
  const HTTPTransport* transport = nullptr;
  CURL* easy = nullptr;
  BodyForm form = BodyForm::whole;
  const std::function<bool(std::string_view)>* onLine = nullptr;
  const std::function<bool(const ServerSentEvent&)>* onEvent = nullptr;

  // Per hop.
  std::string url;
  HTTPResponse response;
  std::size_t bodyBytes = 0;
  bool bodyStarted = false;
  bool streaming = false;
  // Tells a wanted stop from a failure; libcurl reports a write error for both.
  bool stoppedOnPurpose = false;
  bool overLimit = false;
  bool lineTooLong = false;
  std::optional<StreamedLineSplitter> splitter;
  ServerSentEventParser eventParser;
  // An exception from the caller's code is parked here, because it must not pass through libcurl's
  // C frames. `run` throws it again afterwards.
  std::exception_ptr hookError;
  // The idle bound, kept here rather than by libcurl's speed average, which lags by
  // several seconds: a stall after a few bytes would otherwise outlast the bound.
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t lastDownloaded = 0;
  curl_off_t lastUploaded = 0;
  bool idleTimedOut = false;

  // Clears what the previous hop left, or a redirect's body, byte count and headers would mix with
  // those of its target. The idle clock starts at the present moment, so the bound covers
  // connecting too.
  void startHop(std::string hopURL) {
    url = std::move(hopURL);
    response = HTTPResponse{};
    bodyBytes = 0;
    bodyStarted = streaming = stoppedOnPurpose = overLimit = lineTooLong = idleTimedOut = false;
    lastActivity = std::chrono::steady_clock::now();
    lastDownloaded = lastUploaded = 0;
    splitter.reset();
    eventParser = ServerSentEventParser();
  }

  // Hands one line to the caller; false ends the transfer.
  bool deliver(std::string_view line) {
    try {
      // Blank lines are skipped without asking the caller and don't end the transfer.
      if (form == BodyForm::lines) return trimmedASCII(line).empty() || (*onLine)(line);
      // Here empty lines must reach the parser, as one closes an event. Until then it returns
      // nothing and the transfer goes on.
      auto event = eventParser.line(line);
      return !event || (*onEvent)(*event);
    } catch (...) {
      hookError = std::current_exception();
      return false;
    }
  }

  // Whether the transfer goes on after `piece`.
  bool take(std::string_view piece) {
    if (!streaming) {
      response.body.insert(response.body.end(), piece.begin(), piece.end());
      return true;
    }
    auto outcome = splitter->feed(piece, [this](std::string_view line) { return deliver(line); });
    if (outcome == StreamedLineSplitter::Outcome::lineTooLong) lineTooLong = true;
    // `deliver` also returns false after an exception, so a stop counts as the caller's wish just
    // when no exception is parked.
    if (outcome == StreamedLineSplitter::Outcome::stopped && !hookError) {
      stoppedOnPurpose = true;
      response.bodyCut = true;
    }
    return outcome == StreamedLineSplitter::Outcome::more;
  }

  // Delivers a final line that had no line feed. After a wanted stop the caller has already said
  // no, so nothing more is handed over.
  void finishBody() {
    if (!streaming || stoppedOnPurpose) return;
    auto last = splitter->finish();
    // An event without its closing empty line is incomplete and dropped.
    if (last && form == BodyForm::lines) deliver(*last);
  }

  // libcurl calls this once per header line, the status line included, and aborts the transfer
  // unless the full size is returned.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    self->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->response.headers.clear();  // a new response head (after 1xx, a proxy's CONNECT reply, a redirect)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // "Content-Type: text/html" is split into "Content-Type" and "text/html". Repeated headers
      // stay as separate entries in the order received.
      auto value = trimmedASCII(line.substr(colon + 1), " \t");
      self->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
  }

  // Returning fewer bytes than were offered makes libcurl stop with a write error. Every path that
  // returns 0 first leaves a flag or a parked exception that tells `run` the reason.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    const HTTPRequest& request = *self->request;
    // The first piece settles what happens to the whole body: skipped, streamed or kept. The
    // status is known by now, as the headers come first.
    if (!self->bodyStarted) {
      self->bodyStarted = true;
      long status = 0;
      curlFunctions().easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      curlFunctions().easy_getinfo(self->easy, CURLINFO_REDIRECT_URL, &location);
      // libcurl may know a redirect's target only once its body is read, so a
      // redirect is never refused here: it is followed after the transfer.
      bool followed = request.followRedirects && isRedirect(status) && location != nullptr;
      if (followed || (!isRedirect(status) && request.wantsBody && !request.wantsBody(status))) {
        self->stoppedOnPurpose = true;
        self->response.bodyCut = true;
        return 0;
      }
      // Error responses aren't split, so the caller finds the server's message in `response.body`.
      if (self->form != BodyForm::whole && isSuccessStatus(status)) {
        self->streaming = true;
        self->splitter.emplace(request.maxLineBytes, self->form == BodyForm::events, request.dropLongLines);
      }
    }
    std::string_view piece(data, n);
    bool atLimit = false;
    auto limit = request.maxBodyBytes;
    bool cut = request.cutAtBodyLimit;
    // In a streaming call, a body that is kept instead has its own limit, used when it is the
    // lower one, and reaching it cuts the body instead of failing. With a body limit of 1000 and a
    // kept limit of 200, the first 200 bytes stay and no error is thrown.
    if (self->form != BodyForm::whole && !self->streaming && request.maxKeptBodyBytes &&
        (!limit || *request.maxKeptBodyBytes < *limit)) {
      limit = request.maxKeptBodyBytes;
      cut = true;
    }
    // With a limit of 100 and 90 bytes taken, a piece of 30 goes over: cutting keeps 10 of it,
    // otherwise the request fails. A body of exactly 100 bytes passes untouched. `bodyBytes` stays
    // at or below the limit, so the subtraction can't wrap.
    if (limit && self->bodyBytes + n > *limit) {
      if (!cut) {
        self->overLimit = true;
        return 0;
      }
      piece = piece.substr(0, *limit - self->bodyBytes);
      atLimit = true;
    }
    self->bodyBytes += piece.size();
    // The shortened piece is still handed on before the stop, so the caller gets every byte up to
    // the limit.
    if (!self->take(piece)) return 0;
    if (atLimit) {
      self->stoppedOnPurpose = true;
      self->response.bodyCut = true;
      return 0;
    }
    return n;
  }

  // Called at least about once a second, also while nothing moves.
  static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    // A result other than 0 makes libcurl abort. Cancellation is checked first, so it takes effect
    // while data is flowing too.
    auto* self = static_cast<Transfer*>(user);
    if (self->request->cancellation && self->request->cancellation->isCancelled()) return 1;
    const auto now = std::chrono::steady_clock::now();
    // Uploaded bytes count as activity as well, so a long upload with no answer yet isn't taken
    // for a stall.
    if (downloaded != self->lastDownloaded || uploaded != self->lastUploaded) {
      self->lastDownloaded = downloaded;
      self->lastUploaded = uploaded;
      self->lastActivity = now;
      return 0;
    }
    if (now - self->lastActivity > std::chrono::duration<double>(self->request->idleTimeoutSeconds)) {
      self->idleTimedOut = true;
      return 1;
    }
    return 0;
  }

  // Lets the caller create the socket, with the current hop's URL and the resolved address to
  // judge by. A negative result refuses that address.
  static curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Transfer*>(user);
    try {
      HTTPSocketTarget target{self->url, address->family, address->socktype, address->protocol, &address->addr};
      int socket = self->transport->openSocket(target);
      return socket < 0 ? CURL_SOCKET_BAD : socket;
    } catch (...) {
      // libcurl may go on to another address after a failure; the first exception is the one kept.
      if (!self->hookError) self->hookError = std::current_exception();
      return CURL_SOCKET_BAD;
    }
  }
};

// Made only once libcurl is loaded.
struct EasyDeleter {
  void operator()(CURL* e) const noexcept { curlFunctions().easy_cleanup(e); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* l) const noexcept { curlFunctions().slist_free_all(l); }
};

// Clamped because 0 has a special meaning for libcurl's timeouts instead of an immediate end.
// 0.0002 s becomes 1 ms and 30 s becomes 30000; the upper bound still fits a 32-bit `long`.
long milliseconds(double seconds) { return static_cast<long>(std::clamp(seconds * 1000.0, 1.0, 1e9)); }

// Uses one handle for all hops, so a redirect to the same host can reuse the connection. The
// response returned is that of the last hop.
HTTPResponse run(const HTTPRequest& request, const HTTPTransport& transport, Transfer& transfer) {
  const CurlFunctions& curl = readyCurl();
  if (!isHTTPURL(request.url)) failSchemeNotAllowed();
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
  if (!easy) throw HTTPError(HTTPError::Kind::transport, "Unable to start an HTTP request");
  CURL* e = easy.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
  auto addHeader = [&](const std::string& name, const std::string& value) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // `slist_append` returns the head of the same list, so the old pointer is released first;
    // otherwise `reset` would free the list just extended.
    headerList.reset(curl.slist_append(headerList.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers) addHeader(name, value);
  // A header the caller set by hand wins, so the name isn't sent twice.
  if (request.ifNoneMatch && !request.header("If-None-Match")) addHeader("If-None-Match", *request.ifNoneMatch);

  std::array<char, CURL_ERROR_SIZE> errorText{};
  transfer.request = &request;
  transfer.transport = &transport;
  transfer.easy = e;

  if (transport.session) curl.easy_setopt(e, CURLOPT_SHARE, transport.session->state().shared(curl));
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, so every hop is checked
  curl.easy_setopt(e, CURLOPT_ERRORBUFFER, errorText.data());
  curl.easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl.easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl.easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Despite its name this must be 0: otherwise libcurl never calls the progress hook, and neither
  // cancellation nor the idle bound would work.
  curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl.easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  if (transport.openSocket) {
    curl.easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::openSocket);
    curl.easy_setopt(e, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  // Idle: no byte for the whole stretch (the progress hook); a trickle of under a byte
  // a second ends after twice the stretch (libcurl's low-speed rule).
  auto idleMs = milliseconds(request.idleTimeoutSeconds);
  curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
  curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, rounded up: 2.3 s of idle time is 2300 ms, doubled 4.6 s, so 5. The minimum of
  // 1 matters because 0 turns the rule off.
  curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(2 * idleMs / 1000.0))));
  if (request.totalTimeoutSeconds) {
    curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(*request.totalTimeoutSeconds));
  }
  // The empty string offers every encoding this libcurl can decode and turns decoding on. It is
  // left out for ranges, whose offsets count encoded bytes, and when the caller chose the
  // encodings, who then gets the bytes as sent.
  if (!request.header("Range") && !request.header("Accept-Encoding")) {
    curl.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  }
  if (transport.proxy) {
    const auto& p = *transport.proxy;
    curl.easy_setopt(e, CURLOPT_PROXY, p.url.c_str());
    if (p.username) curl.easy_setopt(e, CURLOPT_PROXYUSERNAME, p.username->c_str());
    if (p.password) curl.easy_setopt(e, CURLOPT_PROXYPASSWORD, p.password->c_str());
  }

  std::string method = request.method;
  std::string url = request.url;
  // With `maxRedirects` at 5 up to six transfers run. If the sixth still redirects, that redirect
  // response is returned as it is, without an error.
  for (int redirects = 0;; ++redirects) {
    transfer.startHop(url);
    errorText[0] = '\0';
    curl.easy_setopt(e, CURLOPT_URL, url.c_str());
    // The handle remembers options between hops, so the ones that depend on the method are reset;
    // a POST redirected to a GET would otherwise keep its old settings.
    curl.easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    if (method == "GET") {
      curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      // libcurl doesn't copy the body, so `request` must stay unchanged until the transfer ends.
      // The explicit size lets it hold zero bytes. POSTFIELDS implies POST, and other methods
      // replace just the verb.
      curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl.easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      if (method != "POST") curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode result = curl.easy_perform(e);
    // Reasons noted by the callbacks are checked before libcurl's result, which would show them as
    // a plain write or connection error.
    if (transfer.hookError) std::rethrow_exception(transfer.hookError);
    if (transfer.overLimit) {
      throw HTTPError(HTTPError::Kind::bodyTooLarge,
                      "Response body exceeds " + std::to_string(*request.maxBodyBytes) + " bytes");
    }
    if (transfer.lineTooLong) {
      throw HTTPError(HTTPError::Kind::lineTooLong, "Line exceeds " + std::to_string(request.maxLineBytes) + " bytes");
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && request.cancellation && request.cancellation->isCancelled()) {
      throw HTTPError(HTTPError::Kind::cancelled, "The request was cancelled");
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && transfer.idleTimedOut) {
      throw HTTPError(HTTPError::Kind::timedOut,
                      "No data received for " + std::to_string(std::lround(request.idleTimeoutSeconds)) + " s");
    }
    // A write error after a wanted stop is a success with a shortened body. For real failures the
    // error buffer, if filled, says more than the code's general text.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stoppedOnPurpose)) {
      throw HTTPError(result == CURLE_OPERATION_TIMEDOUT ? HTTPError::Kind::timedOut : HTTPError::Kind::transport,
                      errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl.easy_strerror(result)));
    }
    long status = 0;
    curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = status;
    transfer.response.url = url;
    char* location = nullptr;
    curl.easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (!request.followRedirects || !isRedirect(status) || location == nullptr || redirects >= request.maxRedirects) {
      break;
    }

    // Copied, because the handle owns `location` and the next transfer invalidates it.
    std::string next(location);
    if (!isHTTPURL(next)) failSchemeNotAllowed();
    // The return value isn't used, so the hook refuses a target by throwing, before anything is
    // sent there.
    if (transport.vetRedirect) transport.vetRedirect(next);
    // A 303 turns any method into GET, while 301 and 302 do so just for POST. A PUT answered with
    // 302 stays a PUT, and 307 or 308 repeat the method together with its body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) method = "GET";
    url = std::move(next);
  }
  // Done once, after the last hop. It may call the caller's code again, so a newly parked
  // exception is checked for as well.
  transfer.finishBody();
  if (transfer.hookError) std::rethrow_exception(transfer.hookError);
  if (transfer.response.bodyCut && !transfer.stoppedOnPurpose) transfer.response.bodyCut = false;
  // `transfer` is a reference, so without the move the whole body would be copied.
  return std::move(transfer.response);
}

// Runs blocking work on the pool; a cancelled awaiting coroutine cancels the request.
template <typename Work>
Task<HTTPResponse> onPool(std::shared_ptr<HTTPCancellation> cancellation, Work work) {
  // Cancelling the coroutine doesn't interrupt the pool thread. It sets the request's flag, which
  // the progress hook sees within about a second and then ends the transfer.
  auto state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) slot.assign([cancellation](asio::cancellation_type) { cancellation->cancel(); });
  // Removes the handler when the coroutine ends, also by an exception, so a later cancellation on
  // the same slot doesn't reach a finished request.
  struct SlotRelease {
    asio::cancellation_slot slot;
    ~SlotRelease() {
      if (slot.is_connected()) slot.clear();
    }
  } release{slot};
  co_return co_await runBlocking(std::move(work));
}

// Keeps the caller's own cancellation object if there is one, so both it and the coroutine can
// stop the request. Must run before the request is moved into the work.
std::shared_ptr<HTTPCancellation> ensureCancellation(HTTPRequest& request) {
  if (!request.cancellation) request.cancellation = std::make_shared<HTTPCancellation>();
  return request.cancellation;
}

}  // namespace

HTTPSession::HTTPSession() : state_(std::make_unique<State>()) {}
HTTPSession::~HTTPSession() = default;

// Gives the first match when a header is repeated.
std::optional<std::string> findHeader(const HTTPHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringASCIICase(key, name)) return value;
  }
  return std::nullopt;
}

// One invalid byte makes the result empty, which includes a body cut in the middle of a character.
// The length counts code points, so "héllo" limited to 2 gives "hé".
std::string responseBodyText(const HTTPResponse& response, std::size_t maxCharacters) {
  std::string_view text = asChars(response.body);
  if (!isValidUTF8(text)) return {};
  return std::string(prefixCodePoints(text, maxCharacters));
}

// Setting "accept" removes each "Accept" already there and adds the new pair at the end. `name` is
// moved last because the search still needs it.
void HTTPRequest::setHeader(std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equalsIgnoringASCIICase(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

namespace HTTPClient {

// Blocks the calling thread until the response is complete.
HTTPResponse perform(const HTTPRequest& request, const HTTPTransport& transport) {
  Transfer transfer;
  return run(request, transport, transfer);
}

// `onLine` is called on this thread while the transfer runs, and returning false ends it early
// with `bodyCut` set. A slow callback holds up the receiving.
HTTPResponse performLines(const HTTPRequest& request, const std::function<bool(std::string_view)>& onLine,
                          const HTTPTransport& transport) {
  Transfer transfer;
  transfer.form = BodyForm::lines;
  transfer.onLine = &onLine;
  return run(request, transport, transfer);
}

// Like `performLines`, but the lines are first gathered into events.
HTTPResponse performEvents(const HTTPRequest& request, const std::function<bool(const ServerSentEvent&)>& onEvent,
                           const HTTPTransport& transport) {
  Transfer transfer;
  transfer.form = BodyForm::events;
  transfer.onEvent = &onEvent;
  return run(request, transport, transfer);
}

// The parameters are taken by value, since a coroutine may outlive the caller's arguments. The
// closure then owns them for as long as the pool works on it.
Task<HTTPResponse> send(HTTPRequest request, HTTPTransport transport) {
  // Refused before any thread is touched.
  if (!isHTTPURL(request.url)) failSchemeNotAllowed();
  auto cancellation = ensureCancellation(request);
  // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
  auto work = [request = std::move(request), transport = std::move(transport)] {
    return perform(request, transport);
  };
  co_return co_await onPool(std::move(cancellation), std::move(work));
}

// `onLine` runs on a pool thread, not on the awaiting coroutine's executor, so state it shares
// with the coroutine needs its own protection.
Task<HTTPResponse> lines(HTTPRequest request, std::function<bool(std::string_view)> onLine, HTTPTransport transport) {
  if (!isHTTPURL(request.url)) failSchemeNotAllowed();
  auto cancellation = ensureCancellation(request);
  auto work = [request = std::move(request), onLine = std::move(onLine), transport = std::move(transport)] {
    return performLines(request, onLine, transport);
  };
  co_return co_await onPool(std::move(cancellation), std::move(work));
}

// The same holds for `onEvent`: it is called on the pool thread while the coroutine is suspended.
Task<HTTPResponse> events(HTTPRequest request, std::function<bool(const ServerSentEvent&)> onEvent,
                          HTTPTransport transport) {
  if (!isHTTPURL(request.url)) failSchemeNotAllowed();
  auto cancellation = ensureCancellation(request);
  auto work = [request = std::move(request), onEvent = std::move(onEvent), transport = std::move(transport)] {
    return performEvents(request, onEvent, transport);
  };
  co_return co_await onPool(std::move(cancellation), std::move(work));
}

}  // namespace HTTPClient

}  // namespace zarn
