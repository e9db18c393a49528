/*
 * Sends one system and one user prompt to a chat endpoint and returns the answer whole or piece by
 * piece. Both entry points go through buildRequest, which gets its credential and headers from
 * authorizedRequest, and then hand the response to the static parsers. Those tolerate several
 * reply shapes and report absence as an empty optional, while failures that end a call are thrown.
 * For the credits provider, a balance found in the body or headers is passed on through
 * notifyBillingUpdate, either to the caller's callback or to the account link.
 */
#include "ZarnKit/AI/ZarnAIClient.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>

#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/URLReference.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

// Returns a pointer into the object, valid only while that object lives and is unchanged. A
// non-object gives null, so callers need no type test first.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* objectMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// Accepts a null object so that lookups can be chained: a missing parent reads the same as a
// missing string.
std::optional<std::string> stringMember(const Json* object, const char* key) {
  if (!object) return std::nullopt;
  const Json* value = member(*object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The first element of "choices" when that is a non-empty array of objects.
const Json* firstChoice(const Json& object) {
  const Json* choices = member(object, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  // One element that is not an object disqualifies the whole list, even when the first element is
  // fine.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return nullptr;
  }
  return &choices->front();
}

// The "text" strings of an array of objects, or nothing when it is not one.
std::optional<std::vector<std::string>> partTexts(const Json& content) {
  if (!content.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  // Parts without a "text" string are skipped, but a part that is not an object rejects the
  // content. An empty array gives an empty list, not nothing.
  for (const auto& part : content) {
    if (!part.is_object()) return std::nullopt;
    if (auto text = stringMember(&part, "text")) texts.push_back(std::move(*text));
  }
  return texts;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// Copies only the sides that are present, so an update that carries just the credits leaves an
// earlier dollar amount in place.
void takeSides(ZarnAIBillingBalance& into, const ZarnAIBillingBalance& from) {
  if (from.availableUSD) into.availableUSD = from.availableUSD;
  if (from.creditsAvailable) into.creditsAvailable = from.creditsAvailable;
}

}  // namespace

// Rejects control characters, among them the CR and LF that would end a header line early. Bytes
// from 0x80 up pass, and so does an empty value.
bool ZarnAIClient::fitsInHeader(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

ZarnAIClient::ZarnAIClient(std::shared_ptr<HTTPSession> session, std::shared_ptr<const ZarnAIAccountLink> account,
                           BillingUpdate onBillingUpdate)
    : session_(std::move(session)),
      account_(account ? std::move(account) : ZarnAIAccountLink::shared()),
      onBillingUpdate_(std::move(onBillingUpdate)) {}

// The whole trimmed text must be one number: " +12.50 " gives 12.5, while "", "5 USD" and "+-5"
// give nothing. from_chars also accepts "inf" and "nan", which the finite test turns away.
std::optional<double> ZarnAIClient::parseFiniteDouble(std::string_view text) {
  auto trimmed = trimWhitespaceAndNewlines(text);
  std::string_view digits = trimmed;
  // One optional sign; from_chars takes only "-".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Amounts may arrive as JSON numbers or as numeric strings, and both are read.
std::optional<double> ZarnAIClient::parseFiniteDouble(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) {
    double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (value->is_string()) return parseFiniteDouble(value->get_ref<const std::string&>());
  return std::nullopt;
}

// The two sides are settled independently: the body is asked first and a header fills only the
// side still missing. A value that does not parse counts as missing, so the header can replace it.
ZarnAIBillingBalance ZarnAIClient::extractBillingBalance(const HTTPHeaders* headers, const Json* object) {
  ZarnAIBillingBalance balance;
  if (const Json* billing = object ? objectMember(*object, "halvorn_billing") : nullptr) {
    balance.availableUSD = parseFiniteDouble(member(*billing, "available_usd"));
    if (!balance.availableUSD) {
      // Micros are millionths of a dollar: 12500000 gives 12.5. They are used only when the direct
      // dollar field gave nothing.
      if (auto micros = parseFiniteDouble(member(*billing, "available_micros"))) balance.availableUSD = *micros / 1e6;
    }
    balance.creditsAvailable = parseFiniteDouble(member(*billing, "credits_available"));
  }
  if (headers) {
    if (!balance.availableUSD) {
      if (auto header = findHeader(*headers, "X-Brimly-Available-Usd")) balance.availableUSD = parseFiniteDouble(*header);
    }
    if (!balance.creditsAvailable) {
      if (auto header = findHeader(*headers, "X-Brimly-Credits-Available")) {
        balance.creditsAvailable = parseFiniteDouble(*header);
      }
    }
  }
  return balance;
}

// Turns a failed response into the most specific error the body allows. A body that is not JSON
// still works, because every lookup then gives nothing and the raw text remains.
ZarnAIClientError ZarnAIClient::parseHTTPError(int statusCode, std::string_view body) {
  const std::string rawText = isValidUTF8(body) ? trimWhitespaceAndNewlines(body) : std::string();
  const auto root = parseJSONObject(body);
  const Json* rootObject = root ? &*root : nullptr;
  const Json* errorObject = rootObject ? objectMember(*rootObject, "error") : nullptr;

  // "error" may be a string, which is then the code itself, or an object with its own fields. The
  // chain moves on only when a field is absent or not a string; an empty string stops it.
  auto code = stringMember(rootObject, "error");
  if (!code) code = stringMember(errorObject, "code");
  if (!code) code = stringMember(errorObject, "type");
  if (!code) code = stringMember(rootObject, "code");
  auto message = stringMember(rootObject, "message");
  if (!message) message = stringMember(errorObject, "message");
  auto app = stringMember(rootObject, "app");
  if (!app) app = stringMember(errorObject, "app");

  // Other statuses show the message, else the code, else the raw body. The cut at 300 counts
  // graphemes, so it does not split a visible character.
  if (statusCode != 402) {
    std::string text = rawText;
    if (message && !message->empty()) {
      text = *message;
    } else if (code && !code->empty()) {
      text = *code;
    }
    return ZarnAIClientError::httpError(statusCode, std::string(prefixGraphemes(text, 300)));
  }
  // The raw text is searched as well, so the budget case is recognised when the body is not JSON
  // or keeps the code in another place. The app and message may then be absent.
  const bool budget = (code && unicodeLowercased(*code) == "app_budget_exceeded") ||
                      unicodeLowercased(rawText).find("app_budget_exceeded") != std::string::npos;
  if (budget) return ZarnAIClientError::appBudgetExceeded(app, message);
  return ZarnAIClientError::insufficientCredits(message);
}

// Tries the OpenAI choices first, then Ollama's "message" and "response". A content string is
// returned even when it is empty, whereas content parts that join to nothing let the later shapes
// have a turn.
std::optional<std::string> ZarnAIClient::extractNonStreamingContent(const Json& object) {
  if (const Json* choice = firstChoice(object)) {
    if (const Json* message = objectMember(*choice, "message")) {
      if (const Json* content = member(*message, "content")) {
        if (content->is_string()) return trimWhitespaceAndNewlines(content->get_ref<const std::string&>());
        if (auto texts = partTexts(*content)) {
          auto text = trimWhitespaceAndNewlines(joined(*texts, "\n"));
          if (!text.empty()) return text;
        }
      }
    }
  }
  if (auto content = stringMember(objectMember(object, "message"), "content")) {
    return trimWhitespaceAndNewlines(*content);
  }
  if (auto response = stringMember(&object, "response")) return trimWhitespaceAndNewlines(*response);
  return std::nullopt;
}

// The text is not trimmed, since spaces and newlines at the edge of a piece belong to the answer.
std::optional<std::string> ZarnAIClient::extractOllamaStreamDelta(const Json& object) {
  if (auto content = stringMember(objectMember(object, "message"), "content")) return content;
  return stringMember(&object, "response");
}

// Parts are joined without a separator here, unlike the whole answer, because they continue one
// running text. When there is no usable delta content, a full message or a plain "text" field is
// tried.
std::optional<std::string> ZarnAIClient::extractOpenAIStreamDelta(const Json& object) {
  const Json* choice = firstChoice(object);
  if (!choice) return std::nullopt;
  if (const Json* delta = objectMember(*choice, "delta")) {
    if (const Json* content = member(*delta, "content")) {
      if (content->is_string()) return content->get<std::string>();
      if (auto texts = partTexts(*content)) {
        auto text = joined(*texts, "");
        if (text.empty()) return std::nullopt;
        return text;
      }
    }
  }
  if (auto content = stringMember(objectMember(*choice, "message"), "content")) return content;
  return stringMember(choice, "text");
}

// Works on one line with no memory of earlier ones. Blank, ignored and unparsable lines return the
// default result, so the stream simply goes on.
ZarnAIStreamLine ZarnAIClient::parseStreamLine(ZarnAIProvider provider, std::string_view rawLine) {
  ZarnAIStreamLine result;
  const auto line = trimWhitespaceAndNewlines(rawLine);
  if (line.empty()) return result;

  if (provider == ZarnAIProvider::ollamaLocal) {
    auto object = parseJSONObject(line);
    if (!object) return result;
    result.kind = ZarnAIStreamLine::Kind::payload;
    if (auto delta = extractOllamaStreamDelta(*object); delta && !delta->empty()) result.delta = std::move(delta);
    // The closing object can carry a last piece of text, so the delta is set before the kind
    // changes to end and both are returned together.
    if (const Json* done = member(*object, "done"); done && done->is_boolean() && done->get<bool>()) {
      result.kind = ZarnAIStreamLine::Kind::end;
    }
    return result;
  }

  std::string_view view = line;
  // Server-sent events use these prefixes for comments and fields other than data, none of which
  // carry answer text.
  for (std::string_view ignored : {":", "event:", "id:", "retry:"}) {
    if (view.starts_with(ignored)) return result;
  }
  std::string payload;
  if (view.starts_with("data:")) {
    payload = trimWhitespaceAndNewlines(view.substr(5));
  } else if (view.starts_with("{")) {
    payload = line;
  } else {
    return result;
  }
  if (payload == "[DONE]") {
    result.kind = ZarnAIStreamLine::Kind::end;
    return result;
  }
  auto object = parseJSONObject(payload);
  if (!object) return result;
  result.kind = ZarnAIStreamLine::Kind::payload;
  if (provider == ZarnAIProvider::halvornCredits) result.balance = extractBillingBalance(nullptr, &*object);
  if (auto delta = extractOpenAIStreamDelta(*object); delta && !delta->empty()) result.delta = std::move(delta);
  return result;
}

// Settles the credential before it builds the request, so a missing key fails without any network
// traffic to the endpoint. The arguments are references and must outlive the task; buildRequest
// awaits it at once for that reason.
Task<HTTPRequest> ZarnAIClient::authorizedRequest(const ZarnAIConfig& config,
                                                  const std::optional<std::string>& apiKey) const {
  const auto endpoint = urlOrigin(config.endpointURL);
  if (!endpoint) throw ZarnAIClientError::invalidEndpoint();

  const auto key = apiKey ? trimWhitespaceAndNewlines(*apiKey) : std::string();
  std::optional<std::string> credential;
  if (config.provider == ZarnAIProvider::openAI) {
    if (key.empty()) throw ZarnAIClientError::missingAPIKey();
    credential = key;
  } else if (config.provider == ZarnAIProvider::halvornCredits) {
    // A key given by the caller comes first; the account is asked for its saved token only when
    // the key is absent or blank.
    if (!key.empty()) {
      credential = key;
    } else {
      std::optional<std::string> token;
      if (account_->savedToken) token = co_await account_->savedToken();
      if (!token || token->empty()) throw ZarnAIClientError::missingAPIKey();
      // The saved token is the gateway's: it goes nowhere else.
      if (urlOrigin(account_->resolvedGatewayURL()) != endpoint) throw ZarnAIClientError::missingAPIKey();
      credential = std::move(token);
    }
  }
  // Checked before the value is joined into the Authorization line; a credential with control
  // characters is reported as a missing key.
  if (credential && !fitsInHeader(*credential)) throw ZarnAIClientError::missingAPIKey();

  HTTPRequest request;
  request.url = config.endpointURL;
  request.method = "POST";
  request.setHeader("Content-Type", "application/json");
  if (credential) request.setHeader("Authorization", "Bearer " + *credential);
  if (config.provider == ZarnAIProvider::halvornCredits) {
    auto app = account_->appHeader ? account_->appHeader() : ZarnCreditsGateway::currentAppHeader();
    // An app header with control characters is replaced by the default one, so it does not fail
    // the call.
    if (!fitsInHeader(app)) app = ZarnCreditsGateway::currentAppHeader();
    request.setHeader("X-Brimly-App", app);
  }
  co_return request;
}

// Adds to the authorized request what depends on the mode: the idle timeout, the Accept header and
// the JSON body.
Task<HTTPRequest> ZarnAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                             const ZarnAIConfig& config, const std::optional<std::string>& apiKey,
                                             bool stream) const {
  auto request = co_await authorizedRequest(config, apiKey);
  request.idleTimeoutSeconds = stream ? streamingIdleSeconds : oneShotIdleSeconds;
  // Ollama streams plain JSON lines instead of server-sent events, so it is not asked for an event
  // stream.
  if (stream && config.provider != ZarnAIProvider::ollamaLocal) request.setHeader("Accept", "text/event-stream");

  Json body{{"model", config.model},
            {"messages", Json::array({Json{{"role", "system"}, {"content", systemPrompt}},
                                      Json{{"role", "user"}, {"content", userPrompt}}})}};
  if (stream) {
    body["stream"] = true;
  } else if (config.provider == ZarnAIProvider::ollamaLocal) {
    body["stream"] = false;
  }
  request.body = writeJSON(body, false);
  co_return request;
}

// A callback given to the constructor takes the balance and the account link is then not told.
// Otherwise the link receives it, directly or on its dispatcher.
Task<void> ZarnAIClient::notifyBillingUpdate(ZarnAIBillingBalance balance) const {
  if (onBillingUpdate_) {
    co_await onBillingUpdate_(balance);
    co_return;
  }
  // The copy is captured by the dispatched function, which may run after this call has given up
  // waiting.
  auto link = account_;
  if (!link->applyLiveBalance) co_return;
  if (!link->balanceDispatcher) {
    link->applyLiveBalance(balance.availableUSD, balance.creditsAvailable);
    co_return;
  }
  auto applied = std::make_shared<std::promise<void>>();
  // A plain future cannot be copied into the waiting lambda, while a shared one can.
  auto future = applied->get_future().share();
  link->balanceDispatcher([link, balance, applied] {
    link->applyLiveBalance(balance.availableUSD, balance.creditsAvailable);
    applied->set_value();
  });
  // Bounded, so a main loop that has stopped cannot hold the call forever.
  auto wait = [future] { future.wait_for(std::chrono::seconds(10)); };
  // The wait blocks a pool thread, not the one that runs this coroutine. On timeout the call goes
  // on, and the balance may still be applied later.
  co_await runBlocking(std::move(wait));
}

// Prompts, config and key are taken by value, so they live in the coroutine's frame while
// buildRequest refers to them.
Task<std::string> ZarnAIClient::complete(std::string systemPrompt, std::string userPrompt, ZarnAIConfig config,
                                         std::optional<std::string> apiKey) const {
  auto request = co_await buildRequest(systemPrompt, userPrompt, config, apiKey, false);
  request.maxBodyBytes = maxAnswerBytes;
  auto response = co_await HTTPClient::send(std::move(request), sessionTransport(session_));
  if (response.statusCode <= 0) throw ZarnAIClientError::emptyResponse();
  if (!isSuccessStatus(response.statusCode)) {
    throw parseHTTPError(static_cast<int>(response.statusCode), asChars(response.body));
  }
  const auto object = parseJSONObject(asChars(response.body));
  // Reported before the answer is read, so the account learns its new balance even when the
  // response turns out to hold no text.
  if (config.provider == ZarnAIProvider::halvornCredits) {
    auto balance = extractBillingBalance(&response.headers, object ? &*object : nullptr);
    if (balance.any()) co_await notifyBillingUpdate(balance);
  }
  if (object) {
    if (auto text = extractNonStreamingContent(*object)) co_return std::move(*text);
  }
  throw ZarnAIClientError::emptyResponse();
}

// Delivers text to onDelta as lines arrive; returning false from it ends the stream. Normal end,
// cancellation and a consumer that stops all return without an error.
Task<void> ZarnAIClient::completeStreaming(std::string systemPrompt, std::string userPrompt, ZarnAIConfig config,
                                           std::optional<std::string> apiKey,
                                           std::function<bool(std::string_view)> onDelta) const {
  auto request = co_await buildRequest(systemPrompt, userPrompt, config, apiKey, true);
  request.maxLineBytes = maxStreamLineBytes;
  request.dropLongLines = true;  // a line over the limit reads as an unparsable one
  // Bounds the part of the body that is kept, which the error branch below reads to describe a
  // failed status.
  request.maxKeptBodyBytes = maxStreamedErrorBytes;

  struct State {
    ZarnAIBillingBalance bodyBalance;
    bool consumerStopped = false;
  };
  // Shared because the line handler is moved into the transport, while this function still reads
  // the results afterwards.
  auto state = std::make_shared<State>();
  auto onLine = [state, provider = config.provider, onDelta = std::move(onDelta)](std::string_view line) {
    auto parsed = parseStreamLine(provider, line);
    // Balances accumulate side by side and later lines win. This runs before the consumer is
    // called, so a balance on the same line is recorded first.
    takeSides(state->bodyBalance, parsed.balance);
    if (parsed.delta && !onDelta(*parsed.delta)) {
      state->consumerStopped = true;
      return false;
    }
    // The end marker is tested after delivery, so text on the closing line still reaches the
    // consumer.
    return parsed.kind != ZarnAIStreamLine::Kind::end;
  };

  HTTPResponse response;
  try {
    response = co_await HTTPClient::lines(std::move(request), std::move(onLine), sessionTransport(session_));
  } catch (const HTTPError& error) {
    // Cancellation counts as a quiet finish, and no balance is reported for it. Every other
    // transport error goes on to the caller.
    if (error.kind() == HTTPError::Kind::cancelled) co_return;
    throw;
  }
  if (response.statusCode <= 0) throw ZarnAIClientError::emptyResponse();
  if (!isSuccessStatus(response.statusCode)) {
    throw parseHTTPError(static_cast<int>(response.statusCode), asChars(response.body));
  }
  // A consumer that stopped early also gets no balance report.
  if (state->consumerStopped || config.provider != ZarnAIProvider::halvornCredits) co_return;
  auto balance = extractBillingBalance(&response.headers, nullptr);
  // Stream values overwrite header values, the same preference for the body as in
  // extractBillingBalance: a header of 5.00 and a streamed 4.98 report 4.98.
  takeSides(balance, state->bodyBalance);
  if (balance.any()) co_await notifyBillingUpdate(balance);
}

}  // namespace zarn
