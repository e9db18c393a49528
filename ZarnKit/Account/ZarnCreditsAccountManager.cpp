/*
 * Signs the user in to the credits gateway, keeps the account token and makes the calls that need
 * it. A token comes from the one-click browser flow or from device polling, and both save it
 * before handing it back. Account calls take a token passed by the caller or else load the saved
 * one, then build a request, send it and check its status before decoding. The saved token is
 * stored under a key that contains the gateway URL, so every load, save and clear depends on the
 * gateway in force at that moment. Token storage may block, so the coroutines run it through
 * runBlocking.
 */
#include "ZarnKit/Account/ZarnCreditsAccountManager.h"

#include <cmath>

#include "ZarnKit/Account/ZarnCreditsError.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Account/ZarnLoopbackHTTP.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Net/HTTPClient.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

// 4 << 20 is 4,194,304 bytes. It is set as the body limit of each request built here.
constexpr std::size_t kMaxReplyBytes = 4 << 20;

// The check covers the joined URL, so a bad gateway setting throws before a request exists.
std::string gatewayEndpoint(const std::string& base, std::string_view path) {
  std::string url = base + std::string(path);
  if (!ZarnCreditsGateway::isBrowsableURL(url)) throw ZarnCreditsError::invalidGatewayURL();
  return url;
}

// The total limit equals the idle limit, so a reply that trickles in can't outlast it. With
// redirects off, a 3xx comes back as the response itself and fails the success checks, and the
// bearer token isn't carried on to another address.
HTTPRequest gatewayRequest(std::string url, std::string method, double timeoutSeconds) {
  HTTPRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  request.idleTimeoutSeconds = timeoutSeconds;
  request.totalTimeoutSeconds = timeoutSeconds;
  request.maxBodyBytes = kMaxReplyBytes;
  request.followRedirects = false;
  return request;
}

// Used only by calls that already hold a token. The connect and device sign-in requests go out
// without these two headers.
void authorize(HTTPRequest& request, const std::string& token) {
  request.setHeader("Authorization", "Bearer " + token);
  request.setHeader(std::string(ZarnCreditsGateway::appHeaderName), ZarnCreditsGateway::currentAppHeader());
}

void jsonBody(HTTPRequest& request, const Json& body) {
  request.setHeader("Content-Type", "application/json");
  request.body = body.dump();
}

// The bearer calls' status rules: 401 means the session is gone, anything else outside
// 2xx carries the body's text.
void checkBearerStatus(const HTTPResponse& response) {
  if (response.statusCode == 401) throw ZarnCreditsError::unauthorized();
  if (!isSuccessStatus(response.statusCode))
    throw ZarnCreditsError::serverError(response.statusCode, responseBodyText(response));
}

std::string bodyString(const HTTPResponse& response) { return std::string(asChars(response.body)); }

// Broken JSON and valid JSON that isn't an object, such as a list, both become an empty object, so
// callers can search for keys without checking the type first.
Json objectOrEmpty(const HTTPResponse& response) {
  try {
    Json json = parseJSON(bodyString(response));
    if (json.is_object()) return json;
  } catch (const JSONDecodeError&) {
  }
  return Json::object();
}

// The null is sent as a value, which is different from leaving the key out: 12.5 is sent as 12.5,
// while 0 is sent as null.
Json limitValue(std::optional<double> value) {
  if (value && std::isfinite(*value) && *value > 0) return *value;
  return nullptr;  // nothing, zero, negative, NaN and infinity all clear the limit
}

// A single path segment: letters, digits and - . _ ~ ! $ & ' ( ) * + , ; = : @ stay.
std::string encodePathSegment(std::string_view text) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The loop variable is unsigned because isalnum is undefined for negative values. The 0x80
    // test keeps a locale from passing a non-ASCII byte as a letter.
    if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    else if (kKept.find(static_cast<char>(c)) != std::string_view::npos) out += static_cast<char>(c);
    else {
      out += '%';
      // The high four bits come first, then the low four: 0x2F gives "2" and "F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Raises the 400 locally, without a request. Callers check for a token first, so a signed-out user
// sees that error even when the name is blank too.
std::string requireApp(const std::string& app) {
  std::string trimmed = trimWhitespaceAndNewlines(app);
  if (trimmed.empty()) throw ZarnCreditsError::serverError(400, "Missing app identifier.");
  return trimmed;
}

std::string buildConnectURL(const std::string& portalBase, std::uint16_t port, const std::string& challenge,
                            const std::string& state) {
  auto base = portalBase;
  // Slashes are cut from both ends so that the path appended below doesn't start with two. A base
  // made only of slashes has no first position, and the test keeps substr from being called with
  // npos.
  auto first = base.find_first_not_of('/');
  auto last = base.find_last_not_of('/');
  base = first == std::string::npos ? std::string() : base.substr(first, last - first + 1);
  auto encode = [](std::string_view value) {
    std::string encoded = percentEncode(value, PercentSet::unreserved);
    return encoded;
  };
  // Each variable value is percent-encoded, so characters such as & or = inside it can't start a
  // new parameter. Only the challenge goes into the URL; the verifier stays in the process until
  // the code is redeemed.
  std::string url = base + "/baglan?redirect_uri=" + encode("http://127.0.0.1:" + std::to_string(port)) +
                    "&code_challenge=" + encode(challenge) + "&code_challenge_method=S256&state=" + encode(state) +
                    "&client=" + encode(ZarnCreditsGateway::currentAppHeader());
  if (!ZarnCreditsGateway::isBrowsableURL(url)) throw ZarnCreditsError::invalidGatewayURL();
  return url;
}

}  // namespace

// tokens_ is built from options_, because the parameter has already been moved from. Members are
// initialized in declaration order, so options_ has to be declared before tokens_ in the class.
ZarnCreditsAccountManager::ZarnCreditsAccountManager(ZarnCreditsAccountManagerOptions options)
    : options_(std::move(options)),
      tokens_(ZarnCreditsAccountFiles::locate(options_.accountDirectory, options_.legacyAccountDirectory),
              options_.keyring) {}

std::shared_ptr<ZarnCreditsAccountManager> ZarnCreditsAccountManager::shared() {
  // Created with default options at the first call. Initialization of a local static is
  // thread-safe, so callers racing for it share one instance.
  static auto instance = std::make_shared<ZarnCreditsAccountManager>();
  return instance;
}

std::string ZarnCreditsAccountManager::gatewayURL() const {
  return ZarnCreditsGateway::resolvedGatewayURL(options_.gatewayURLOverride);
}

// The URL is resolved anew for each key. After a switch to another gateway, the token saved for
// the previous one isn't found, but it isn't removed either.
std::string ZarnCreditsAccountManager::tokenKey() const { return "account-token " + gatewayURL(); }

// These three run the storage work on the calling thread. Coroutines should use the Task versions
// below, which move the same work off it.
std::optional<std::string> ZarnCreditsAccountManager::savedTokenNow() { return tokens_.load(tokenKey()); }
void ZarnCreditsAccountManager::saveTokenNow(const std::string& token) { tokens_.save(tokenKey(), token); }
void ZarnCreditsAccountManager::clearLocalTokenNow() { tokens_.clear(tokenKey()); }

// The work captures a plain this pointer, so the manager must outlive the awaited task. The same
// holds for the save and clear tasks.
Task<std::optional<std::string>> ZarnCreditsAccountManager::savedToken() {
  // Named, not a temporary of the co_await: g++ 12 destroys those twice.
  auto work = [this] { return savedTokenNow(); };
  co_return co_await runBlocking(std::move(work));
}

Task<void> ZarnCreditsAccountManager::saveToken(std::string token) {
  auto work = [this, token = std::move(token)] { saveTokenNow(token); };
  co_await runBlocking(std::move(work));
}

Task<void> ZarnCreditsAccountManager::clearLocalToken() {
  auto work = [this] { clearLocalTokenNow(); };
  co_await runBlocking(std::move(work));
}

Task<ZarnCreditAccountProfile> ZarnCreditsAccountManager::fetchProfile(std::optional<std::string> tokenOverride) {
  // Only an absent override leads to the saved token. An empty string counts as given and is sent
  // as it is.
  std::optional<std::string> token = std::move(tokenOverride);
  if (!token) token = co_await savedToken();
  if (!token) throw ZarnCreditsError::notSignedIn();
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/me"), "GET", 12);
  authorize(request, *token);
  auto response = co_await HTTPClient::send(std::move(request));
  checkBearerStatus(response);
  co_return decodeCreditsRecord<ZarnCreditAccountProfile>(bodyString(response));
}

Task<std::optional<ZarnAppBudgetStatus>> ZarnCreditsAccountManager::saveAppBudget(
    std::string app, std::optional<double> daily, std::optional<double> monthly, std::optional<double> threshold,
    std::optional<std::string> tokenOverride) {
  std::optional<std::string> token = std::move(tokenOverride);
  if (!token) token = co_await savedToken();
  if (!token) throw ZarnCreditsError::notSignedIn();
  std::string name = requireApp(app);
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/app-budgets"), "PUT", 15);
  authorize(request, *token);
  // Both limits are always in the body, so leaving out the daily one clears it instead of keeping
  // it. The threshold differs: absent means the key isn't sent, while 0 is sent as null.
  Json body{{"app", name}, {"daily_limit_credits", limitValue(daily)}, {"monthly_limit_credits", limitValue(monthly)}};
  // Without a threshold the key stays out, so the gateway keeps the stored one.
  if (threshold) body["low_balance_threshold_credits"] = limitValue(threshold);
  jsonBody(request, body);
  auto response = co_await HTTPClient::send(std::move(request));
  checkBearerStatus(response);
  std::string text = bodyString(response);
  // The reply may be the budget record itself or an object that wraps it, so the direct form is
  // tried first and a decoding failure leads on to the wrapped forms.
  try {
    co_return decodeCreditsRecord<ZarnAppBudgetStatus>(text);
  } catch (const JSONDecodeError&) {
  }
  Json json = objectOrEmpty(response);
  const Json* nested = nullptr;
  // The first key present decides: if "budget" exists but isn't an object, "app_budget" isn't
  // tried and the result is nullopt. At this point nullopt means the gateway accepted the change
  // but its reply held no readable record.
  if (auto it = json.find("budget"); it != json.end()) nested = &*it;
  else if (auto it2 = json.find("app_budget"); it2 != json.end()) nested = &*it2;
  if (!nested || !nested->is_object()) co_return std::nullopt;
  try {
    ZarnAppBudgetStatus status;
    from_json(*nested, status);
    co_return status;
  } catch (const JSONDecodeError&) {
    co_return std::nullopt;
  }
}

Task<void> ZarnCreditsAccountManager::deleteAppBudget(std::string app, std::optional<std::string> tokenOverride) {
  std::optional<std::string> token = std::move(tokenOverride);
  if (!token) token = co_await savedToken();
  if (!token) throw ZarnCreditsError::notSignedIn();
  std::string name = requireApp(app);
  auto request =
      gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/app-budgets/" + encodePathSegment(name)), "DELETE", 15);
  authorize(request, *token);
  auto response = co_await HTTPClient::send(std::move(request));
  checkBearerStatus(response);
}

Task<ZarnGatewayAIModelsResponse> ZarnCreditsAccountManager::fetchAvailableAIProviders(
    std::optional<std::string> tokenOverride) {
  std::optional<std::string> token = std::move(tokenOverride);
  if (!token) token = co_await savedToken();
  if (!token) throw ZarnCreditsError::notSignedIn();
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/ai/models"), "GET", 12);
  authorize(request, *token);
  auto response = co_await HTTPClient::send(std::move(request));
  checkBearerStatus(response);
  co_return decodeCreditsRecord<ZarnGatewayAIModelsResponse>(bodyString(response));
}

Task<void> ZarnCreditsAccountManager::signOut() {
  // The token is read before anything is cleared, because the logout request has to carry it.
  auto token = co_await savedToken();
  std::string base = gatewayURL();
  // The URL is tested here instead of through gatewayEndpoint, which would throw and skip the
  // local clearing. The reply's status isn't examined either, so a refusal doesn't stop the
  // sign-out.
  if (token && ZarnCreditsGateway::isBrowsableURL(base + "/v1/logout")) {
    auto request = gatewayRequest(base + "/v1/logout", "POST", 8);
    authorize(request, *token);
    try {
      co_await HTTPClient::send(std::move(request));
    } catch (const HTTPError&) {
      // The local sign-out below happens whatever the gateway says.
    }
  }
  co_await clearLocalToken();
}

Task<std::string> ZarnCreditsAccountManager::redeemConnectCode(std::string code, std::string codeVerifier) {
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/connect/token"), "POST", 15);
  jsonBody(request, Json{{"code", code}, {"code_verifier", codeVerifier}});
  auto response = co_await HTTPClient::send(std::move(request));
  if (isSuccessStatus(response.statusCode)) {
    Json json = objectOrEmpty(response);
    if (auto it = json.find("access_token"); it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
      std::string token = it->get<std::string>();
      // Saving comes before returning, so a caller that receives the token can rely on the save
      // having finished without an exception.
      co_await saveToken(token);
      co_return token;
    }
  }
  // Also reached by a success status whose body has no usable access_token, so the error can carry
  // a code such as 200.
  throw ZarnCreditsError::serverError(response.statusCode, responseBodyText(response));
}

Task<ZarnDeviceSignInStart> ZarnCreditsAccountManager::startDeviceSignIn(std::string clientName) {
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/device/code"), "POST", 15);
  // A client name of "Halvorn" is sent as "Halvorn Linux".
  jsonBody(request, Json{{"client", clientName + " Linux"}});
  auto response = co_await HTTPClient::send(std::move(request));
  if (!isSuccessStatus(response.statusCode))
    throw ZarnCreditsError::serverError(response.statusCode, responseBodyText(response));
  co_return decodeCreditsRecord<ZarnDeviceSignInStart>(bodyString(response));
}

// Sends one request per call and doesn't wait or repeat. The caller sets the pace and reacts to
// the pending and slow-down results.
Task<ZarnDevicePollResult> ZarnCreditsAccountManager::pollDeviceSignIn(std::string deviceCode) {
  auto request = gatewayRequest(gatewayEndpoint(gatewayURL(), "/v1/device/token"), "POST", 15);
  jsonBody(request, Json{{"device_code", deviceCode}});
  auto response = co_await HTTPClient::send(std::move(request));
  // Parsed before the status is looked at, because the waiting states are read from the error
  // field of replies that aren't successes.
  Json json = objectOrEmpty(response);
  if (isSuccessStatus(response.statusCode))
    if (auto it = json.find("access_token"); it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
      std::string token = it->get<std::string>();
      co_await saveToken(token);
      co_return ZarnDevicePollResult::approved(token);
    }
  if (auto it = json.find("error"); it != json.end() && it->is_string()) {
    const auto& error = it->get_ref<const std::string&>();
    if (error == "authorization_pending") co_return ZarnDevicePollResult::pending();
    if (error == "slow_down") co_return ZarnDevicePollResult::slowDown();
    if (error == "access_denied") co_return ZarnDevicePollResult::denied();
    // Both codes mean that this device code can't be used any more, so the sign-in has to start
    // again. A code not listed here falls through to the exception.
    if (error == "expired_token" || error == "invalid_grant") co_return ZarnDevicePollResult::expired();
  }
  throw ZarnCreditsError::serverError(response.statusCode, responseBodyText(response));
}

// True means that the URL was passed to the callback, not that a page opened.
bool ZarnCreditsAccountManager::openInBrowser(const std::string& url) const {
  if (!ZarnCreditsGateway::isBrowsableURL(url) || !options_.openBrowser) return false;
  options_.openBrowser(url);
  return true;
}

Task<std::string> ZarnCreditsAccountManager::startOneClickSignIn(
    std::string portalBase, double timeoutSeconds, bool openBrowser, std::function<Task<void>()> refreshStore,
    std::function<void(const std::string&)> onConnectURLReady) {
  std::string verifier = ZarnPKCECrypto::randomBase64URL(32);
  std::string challenge = ZarnPKCECrypto::sha256Base64URL(verifier);
  std::string state = ZarnPKCECrypto::randomBase64URL(16);
  // The socket is bound before the URL is built, because the URL contains its port, and before the
  // browser opens, so the port is already taken when the callback arrives.
  auto listener = ZarnLoopbackHTTP::bindEphemeralLoopback();
  auto signal = std::make_shared<ZarnLoopbackCancelSignal>();
  // The listener and the signal close with this frame, on every exit.
  std::string connectURL = buildConnectURL(portalBase, listener.port, challenge, state);
  // The URL is handed over before the browser is tried. The result of openInBrowser is ignored, so
  // the sign-in can still be completed by opening that URL by hand.
  if (onConnectURLReady) onConnectURLReady(connectURL);
  if (openBrowser) openInBrowser(connectURL);

  // An exception here leaves directly with no page written, since there is no browser connection
  // to answer yet.
  auto hit = co_await ZarnLoopbackHTTP::awaitCallback(listener.socket.get(), state, timeoutSeconds, signal);
  const ZarnLanguage language = ZarnLanguage::current();
  // The exception is held, not passed on at once, so the waiting browser tab gets its failure page
  // before the caller sees the error.
  std::exception_ptr failure;
  std::string token;
  try {
    token = co_await redeemConnectCode(hit.code, verifier);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ZarnLoopbackHTTP::writeRawResponse(
        hit.client.get(),
        ZarnLoopbackHTTP::resultPageResponse(
            400, "Bad Request",
            zarnText("Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu", language),
            zarnText("Please return to your Halvorn app and click Connect again.",
                     "Lütfen Halvorn uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın.", language),
            "#ff647c"));
    std::rethrow_exception(failure);
  }
  ZarnLoopbackHTTP::writeRawResponse(
      hit.client.get(),
      ZarnLoopbackHTTP::resultPageResponse(
          200, "OK", zarnText("✓ Halvorn Account Connected", "✓ Halvorn Hesabı Bağlandı", language),
          zarnText("Your shared credits are ready across all Halvorn apps. You can close this browser tab.",
                   "Ortak kredileriniz tüm Halvorn uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini kapatabilirsiniz.",
                   language),
          "#3ee6a8"));
  // Runs after the success page is written, so a slow refresh doesn't hold up the browser. If it
  // throws, the caller gets the exception, but the token is already saved.
  if (refreshStore) co_await refreshStore();
  co_return token;
}

}  // namespace zarn
