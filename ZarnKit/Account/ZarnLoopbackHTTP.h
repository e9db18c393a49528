#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnKit/Runtime/Time.h"

namespace zarn {

// PKCE values (RFC 7636, S256) from the system's secure random source.
namespace ZarnPKCECrypto {
// Unpadded base64url of that many random bytes; a failing random source throws
// ZarnCreditsError::signInFailed rather than falling back to a weaker generator.
std::string randomBase64URL(std::size_t byteCount);
std::string sha256Base64URL(std::string_view text);
std::string base64URL(std::string_view bytes);
}  // namespace ZarnPKCECrypto

// Wakes a blocking callback wait from any thread: a flag under a lock and a pipe the
// wait polls beside its socket.
class ZarnLoopbackCancelSignal {
 public:
  ZarnLoopbackCancelSignal();
  ~ZarnLoopbackCancelSignal();
  ZarnLoopbackCancelSignal(const ZarnLoopbackCancelSignal&) = delete;
  ZarnLoopbackCancelSignal& operator=(const ZarnLoopbackCancelSignal&) = delete;

  void cancel();
  void close();
  [[nodiscard]] bool isCancelled() const;
  [[nodiscard]] int readFD() const;

 private:
  mutable std::mutex mutex_;
  int readFD_ = -1;
  int writeFD_ = -1;
  bool cancelled_ = false;
};

struct ZarnLoopbackCallbackHit {
  std::string code;
  FileDescriptor client;  // the browser's connection, still open: answer it, then close it
};

struct ZarnLoopbackListener {
  FileDescriptor socket;  // non-blocking, listening on 127.0.0.1
  std::uint16_t port = 0;
};

// The browser's return to this machine: a one-request-at-a-time HTTP/1.1 server on the
// IPv4 loopback interface.
namespace ZarnLoopbackHTTP {

inline constexpr Duration connectionBudget = std::chrono::seconds(5);

ZarnLoopbackListener bindEphemeralLoopback();
// The request target of the first request line, read within `budget` (the whole
// connection's, not per read), ended early by a cancel.
std::optional<std::string> readRequestTarget(int fd, Duration budget = connectionBudget,
                                             const ZarnLoopbackCancelSignal* cancel = nullptr);
void writeRawResponse(int fd, std::string_view text);
std::string resultPageResponse(int statusCode, std::string_view reason, std::string_view title,
                               std::string_view message, std::string_view accentColor);
std::string escapeHTML(std::string_view text);
// Blocks until a callback with a code and an acceptable state arrives, the deadline
// passes, the signal is cancelled or the browser declines. Throws ZarnCreditsError.
ZarnLoopbackCallbackHit blockingAcceptLoop(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                           ZarnLoopbackCancelSignal& cancelSignal);
// The loop on the blocking pool; cancelling the awaiting coroutine cancels the signal.
Task<ZarnLoopbackCallbackHit> awaitCallback(int listenFD, std::string expectedState, double timeoutSeconds,
                                            std::shared_ptr<ZarnLoopbackCancelSignal> cancelSignal);

}  // namespace ZarnLoopbackHTTP

}  // namespace zarn
