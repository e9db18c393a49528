#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/AI/ZarnAIAccountLink.h"
#include "ZarnKit/AI/ZarnAIProvider.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// The live credits balance a gateway reply carries; each side optional, always finite.
struct ZarnAIBillingBalance {
  std::optional<double> availableUSD{};
  std::optional<double> creditsAvailable{};
  [[nodiscard]] bool any() const { return availableUSD || creditsAvailable; }
  friend bool operator==(const ZarnAIBillingBalance&, const ZarnAIBillingBalance&) = default;
};

// What one line of a streamed chat body means.
struct ZarnAIStreamLine {
  enum class Kind { skip, payload, end };
  Kind kind = Kind::skip;
  std::optional<std::string> delta{};  // a non-empty piece of the answer
  ZarnAIBillingBalance balance{};      // gateway sides found in this line
};

// Chat with a local Ollama server, an OpenAI-compatible server (the caller's key) or
// the credits gateway (the saved token), one-shot or streamed. Keeps no state between
// calls. Errors: ZarnAIClientError, or HTTPError from the transport.
class ZarnAIClient {
 public:
  using BillingUpdate = std::function<Task<void>(ZarnAIBillingBalance)>;

  static constexpr std::size_t maxAnswerBytes = 16 * 1024 * 1024;
  static constexpr std::size_t maxStreamedErrorBytes = 8192;
  static constexpr std::size_t maxStreamLineBytes = 1024 * 1024;
  // Idle limits: nothing arriving for this long ends the request, however long it runs.
  static constexpr double oneShotIdleSeconds = 90;
  static constexpr double streamingIdleSeconds = 180;

  // No account link: the process-wide one. No billing callback: balances go to the
  // link's sink on its dispatcher.
  ZarnAIClient(std::shared_ptr<HTTPSession> session, std::shared_ptr<const ZarnAIAccountLink> account,
               BillingUpdate onBillingUpdate = nullptr);

  Task<std::string> complete(std::string systemPrompt, std::string userPrompt, ZarnAIConfig config,
                             std::optional<std::string> apiKey) const;

  // Hands each non-empty piece to `onDelta` as it arrives (on a pool thread). False
  // from `onDelta` stops listening: the request is cancelled and the call returns
  // normally without a balance notice, as it does when the awaiting coroutine is
  // cancelled.
  Task<void> completeStreaming(std::string systemPrompt, std::string userPrompt, ZarnAIConfig config,
                               std::optional<std::string> apiKey,
                               std::function<bool(std::string_view delta)> onDelta) const;

  // Maps a failed reply's body to an error.
  static ZarnAIClientError parseHTTPError(int statusCode, std::string_view body);
  // The body's "halvorn_billing" first, then the X-Brimly headers.
  static ZarnAIBillingBalance extractBillingBalance(const HTTPHeaders* headers, const Json* object);
  // The answer text of a one-shot reply, trimmed.
  static std::optional<std::string> extractNonStreamingContent(const Json& object);
  static std::optional<std::string> extractOllamaStreamDelta(const Json& object);
  static std::optional<std::string> extractOpenAIStreamDelta(const Json& object);
  // A finite number from a JSON number or a decimal text.
  static std::optional<double> parseFiniteDouble(const Json* value);
  static std::optional<double> parseFiniteDouble(std::string_view text);
  // One line of a streamed body: NDJSON for Ollama, server-sent events otherwise.
  static ZarnAIStreamLine parseStreamLine(ZarnAIProvider provider, std::string_view line);
  // Whether a credential may go into a header: no control character (CR LF included).
  static bool fitsInHeader(std::string_view value);

  // A POST to `config`'s endpoint with the provider's credentials: "Content-Type",
  // "Authorization" (the key given, or for the gateway the saved token, which goes to
  // the gateway's scheme, host and port only) and the gateway's "X-Brimly-App".
  // Throws invalidEndpoint (checked first), then missingAPIKey, also for a key or
  // token holding a control character. Shared with the agent's chat turn.
  Task<HTTPRequest> authorizedRequest(const ZarnAIConfig& config, const std::optional<std::string>& apiKey) const;
  // Hands a balance to the callback, else to the account link's sink, and waits.
  Task<void> notifyBillingUpdate(ZarnAIBillingBalance balance) const;
  [[nodiscard]] const std::shared_ptr<HTTPSession>& session() const { return session_; }

 private:
  Task<HTTPRequest> buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                 const ZarnAIConfig& config, const std::optional<std::string>& apiKey,
                                 bool stream) const;

  std::shared_ptr<HTTPSession> session_;
  std::shared_ptr<const ZarnAIAccountLink> account_;
  BillingUpdate onBillingUpdate_;
};

}  // namespace zarn
