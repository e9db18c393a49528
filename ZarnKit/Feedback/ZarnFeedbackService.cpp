/*
 * Sends user feedback to the maker's server, or builds a link to the web form with its details
 * filled in. Both routes resolve a base address, append a path and pass the result through one
 * check that decides which URLs may be used. A submission is validated first, then encoded as a
 * multipart form, posted in one blocking request and turned into either a receipt or a
 * ZarnFeedbackError. Tables and texts here carry English and Turkish side by side, and the
 * language is passed in by the caller.
 */
#include "ZarnKit/Feedback/ZarnFeedbackService.h"

#include <arpa/inet.h>
#include "ZarnKit/Foundation/CurlLibrary.h"
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnKit/Net/HTTPClient.h"

namespace zarn {
namespace {

// One row per kind. The raw string goes over the wire as the type value, so renaming it changes
// what the server receives; the titles are for display.
struct KindInfo {
  std::string_view raw;
  std::string_view symbol;
  std::string_view en;
  std::string_view tr;
};
constexpr std::array<KindInfo, 4> kFeedbackKinds{{
    {"bug", "ladybug.fill", "Bug Report", "Hata Bildirimi"},
    {"feature", "sparkles", "Feature & Improvement", "Özellik & İyileştirme"},
    {"new_app", "lightbulb.fill", "New App Idea", "Yeni Program Fikri"},
    {"general", "bubble.left.and.bubble.right.fill", "General Feedback", "Genel Görüş"},
}};
// The case's number is the row index, so rows must stay in the order of ZarnFeedbackKind::Case.
const KindInfo& info(ZarnFeedbackKind kind) { return kFeedbackKinds[static_cast<std::size_t>(kind.value())]; }

// Host named in the texts of a network failure; an override does not change it.
constexpr std::string_view kDefaultHost = "halvorn.com";

// Treats a blank value like a missing one, which lets callers move on to their next source.
// Anything else comes back trimmed.
std::optional<std::string> nonBlank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Strips both ends but keeps inner slashes: "/a/b/" becomes "a/b". Text made of slashes alone
// becomes empty.
std::string trimSlashes(std::string text) {
  auto first = text.find_first_not_of('/');
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of('/');
  return text.substr(first, last - first + 1);
}

bool isLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (asciiLowercased(host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The URL when it parses as an http(s) URL with a host that may receive feedback: the
// form and the page carry the user's address and words, so plain http stays on this machine.
std::optional<std::string> acceptedURL(const std::string& text) {
  CurlURL url;
  if (!url.set(CURLUPART_URL, text)) return std::nullopt;
  auto scheme = url.get(CURLUPART_SCHEME);
  auto host = url.get(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  if (*scheme == "https") return text;
  if (*scheme == "http" && isLoopbackHost(*host)) return text;
  return std::nullopt;
}

// Escapes the characters that have a meaning between query pairs, in a second pass over the
// encoded text. Without it a value could split into extra pairs, or a plus sign could be read as a
// space. "a&b=c" ends up as "a%26b%3Dc".
std::string encodeQueryValue(std::string_view value) {
  std::string encoded = percentEncode(value, PercentSet::queryAllowed);
  std::string out;
  for (char c : encoded) {
    if (c == '&') out += "%26";
    else if (c == '=') out += "%3D";
    else if (c == '+') out += "%2B";
    else out += c;
  }
  return out;
}

void append(Bytes& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// Starts from a complete default receipt and replaces a field only when the reply has it with the
// right type. The server has already accepted the form by now, so an unreadable reply must not
// look like a failure.
ZarnFeedbackReceipt receiptFrom(const std::string& body, std::size_t screenshotsSent, ZarnLanguage language) {
  ZarnFeedbackReceipt receipt{"ZARN-FB-OK", static_cast<std::int64_t>(screenshotsSent),
                              zarnText("Thank you! Your feedback has been received.",
                                       "Teşekkürler! Geri bildiriminiz bize ulaştı.", language)};
  Json json;
  try {
    json = parseJSON(body);
  } catch (const JSONDecodeError&) {
    return receipt;
  }
  if (!json.is_object()) return receipt;
  if (auto it = json.find("reference_code"); it != json.end() && it->is_string()) receipt.referenceCode = *it;
  // A count that is not an integer, such as "2" in quotes, is ignored and the number of
  // screenshots sent stands.
  if (auto it = json.find("attachments_count"); it != json.end() && it->is_number_integer())
    receipt.attachmentsCount = it->get<std::int64_t>();
  if (auto it = json.find("message"); it != json.end() && it->is_string()) receipt.message = *it;
  return receipt;
}

// Prefers the server's own non-empty message. Any other body, such as an HTML error page sent with
// status 502, gives "HTTP 502".
std::string rejectionText(const std::string& body, long status) {
  try {
    Json json = parseJSON(body);
    if (json.is_object())
      if (auto it = json.find("message"); it != json.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return *it;
  } catch (const JSONDecodeError&) {
  }
  return "HTTP " + std::to_string(status);
}

}  // namespace

std::string_view ZarnFeedbackKind::rawValue() const { return info(*this).raw; }
std::string_view ZarnFeedbackKind::symbolName() const { return info(*this).symbol; }
std::string ZarnFeedbackKind::title(ZarnLanguage language) const {
  return zarnText(info(*this).en, info(*this).tr, language);
}
std::optional<ZarnFeedbackKind> ZarnFeedbackKind::fromRawValue(std::string_view raw) {
  for (auto kind : allCases())
    if (kind.rawValue() == raw) return kind;
  return std::nullopt;
}
const std::vector<ZarnFeedbackKind>& ZarnFeedbackKind::allCases() {
  static const std::vector<ZarnFeedbackKind> cases{bug, feature, newApp, general};
  return cases;
}

std::string ZarnFeedbackScreenshot::formattedSize() const {
  return ZarnByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

// The base class is built before the members that description() reads, so it starts empty and is
// replaced once they are set. This fixes what() in English; localizedDescription() builds its text
// anew on each call.
ZarnFeedbackError::ZarnFeedbackError(Kind kind, int limit, std::string detail)
    : std::runtime_error(""), kind_(kind), limit_(limit), detail_(std::move(detail)) {
  static_cast<std::runtime_error&>(*this) = std::runtime_error(description(ZarnLanguage::en));
}

std::string ZarnFeedbackError::description(ZarnLanguage language) const {
  // The limit is a count of files for one kind and a size in MB for another; kinds without a limit
  // carry 0 and never print it.
  std::string n = std::to_string(limit_);
  std::string host(kDefaultHost);
  switch (kind_) {
    case Kind::tooManyScreenshots:
      return zarnText("You can attach up to " + n + " screenshots.", "En fazla " + n + " ekran görüntüsü ekleyebilirsiniz.",
                      language);
    case Kind::screenshotTooLarge:
      return zarnText("Each screenshot must be smaller than " + n + " MB.",
                      "Her ekran görüntüsü en fazla " + n + " MB olabilir.", language);
    // The server's words, or the status text from rejectionText, are shown as they came, whatever
    // language is asked for.
    case Kind::serverRejected: return detail_;
    case Kind::networkFailure:
      return zarnText("Could not reach " + host + " (" + detail_ + "). You can open the feedback page in your browser instead.",
                      host + " adresine ulaşılamadı (" + detail_ + "). Dilerseniz tarayıcıdan göndermeyi deneyebilirsiniz.",
                      language);
    case Kind::invalidEndpoint:
      return zarnText("Feedback server address could not be resolved.", "Geri bildirim sunucu adresi çözümlenemedi.",
                      language);
    case Kind::invalidEmail:
      return zarnText("Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin.", language);
    case Kind::messageTooShort:
      return zarnText("Please write a bit more detail (at least 10 characters).",
                      "Lütfen en az 10 karakterlik kısa bir açıklama yazın.", language);
  }
  return {};
}

namespace ZarnFeedbackService {

// Takes the first non-blank value from the argument, the environment variable and the user
// defaults, in that order, before the built-in address. Outer slashes are removed because callers
// append paths that begin with one.
std::string resolvedBaseURL(const std::optional<std::string>& override) {
  std::optional<std::string> chosen = nonBlank(override);
  if (!chosen) {
    const char* env = std::getenv(std::string(baseURLEnvironmentVariable).c_str());
    chosen = nonBlank(env ? std::optional<std::string>(env) : std::nullopt);
  }
  if (!chosen) {
    // A failure to read the defaults counts as no value, so feedback still works with the built-in
    // address.
    try {
      chosen = nonBlank(ZarnUserDefaults::standard().string(baseURLDefaultsKey));
    } catch (const std::exception&) {
    }
  }
  if (!chosen) return std::string(defaultBaseURL);
  return trimSlashes(*chosen);
}

// Tries display name, name and process name in turn. The bundle identifier is left out, since the
// result serves as a readable program name.
std::string resolvedCurrentAppName(const ZarnAppNames& names, const std::string& fallback) {
  for (const auto& name : {names.displayName, names.name, std::optional<std::string>(names.processName)})
    if (auto value = nonBlank(name)) return *value;
  return fallback;
}

std::string normalizedAppSlug(std::string_view name) { return lowercasedAlphanumerics(name); }

std::string currentOSDescription() {
  utsname system{};
  if (::uname(&system) != 0) return "Linux";
  return std::string("Linux ") + system.release + " (" + system.machine + ")";
}

std::optional<std::string> webFeedbackURL(const std::string& appName, const ZarnAppVersion& version,
                                          ZarnFeedbackKind kind, ZarnLanguage language,
                                          const std::optional<std::string>& baseURL) {
  // The Turkish page has its own translated path; other languages share one pattern, with the
  // language code in front.
  std::string path = language == ZarnLanguage::tr ? "/tr/geri-bildirim" : "/" + std::string(language.code()) + "/feedback";
  auto url = acceptedURL(resolvedBaseURL(baseURL) + path);
  // A base that already holds a query or fragment is refused, because the parameters appended
  // below would land inside it.
  if (!url || url->find_first_of("?#") != std::string::npos) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> items{
      {"type", std::string(kind.rawValue())}, {"source", "desktop_app"}, {"os", currentOSDescription()}};
  if (auto slug = normalizedAppSlug(appName); !slug.empty()) items.emplace_back("app", slug);
  if (!version.shortVersion.empty()) items.emplace_back("version", version.shortVersion);
  std::string query;
  // The first pair is introduced by "?" and later ones by "&". Names are fixed literals, so only
  // values need encoding.
  for (const auto& [name, value] : items) query += (query.empty() ? "?" : "&") + name + "=" + encodeQueryValue(value);
  return *url + query;
}

// Writes one part per non-empty field, then one per screenshot, with CRLF line ends as multipart
// requires. The boundary must not occur in any value or image, and field names go in unescaped, so
// pass plain literals.
Bytes buildMultipartBody(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::vector<ZarnFeedbackScreenshot>& screenshots) {
  Bytes body;
  const std::string delimiter = "--" + std::string(boundary) + "\r\n";
  for (const auto& [name, value] : fields) {
    // An empty field is omitted rather than sent blank, so a submission without a sender name has
    // no sender_name part.
    if (value.empty()) continue;
    append(body, delimiter);
    append(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n");
    append(body, value);
    append(body, "\r\n");
  }
  for (const auto& shot : screenshots) {
    std::string filename = shot.filename;
    // A quote or line break would end the quoted name or the header line early. These are dropped,
    // not escaped: a"b.png is sent as ab.png.
    std::erase_if(filename, [](char c) { return c == '"' || c == '\r' || c == '\n'; });
    append(body, delimiter);
    append(body, "Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" + filename + "\"\r\n");
    append(body, "Content-Type: " + shot.mimeType + "\r\n\r\n");
    body.insert(body.end(), shot.data.begin(), shot.data.end());
    append(body, "\r\n");
  }
  // The two extra dashes mark the end of the form; a reader needs them to know that no further
  // part follows.
  append(body, "--" + std::string(boundary) + "--\r\n");
  return body;
}

// Runs every check before any network traffic and throws at the first that fails, so the order
// here decides which error a user with several mistakes sees.
ZarnFeedbackReceipt submit(const ZarnFeedbackSubmission& s) {
  std::string email = trimWhitespaceAndNewlines(s.email);
  if (email.find('@') == std::string::npos || email.find('.') == std::string::npos || codePointCount(email) < 5)
    throw ZarnFeedbackError::invalidEmail();
  std::string message = trimWhitespaceAndNewlines(s.message);
  if (codePointCount(message) < 10) throw ZarnFeedbackError::messageTooShort();
  if (s.screenshots.size() > static_cast<std::size_t>(maxScreenshots))
    throw ZarnFeedbackError::tooManyScreenshots(maxScreenshots);
  // The 5 is the figure shown in the error text and must follow maxScreenshotBytes: 5 × 1024 ×
  // 1024 = 5,242,880. A file of exactly that size is accepted.
  for (const auto& shot : s.screenshots)
    if (shot.data.size() > maxScreenshotBytes) throw ZarnFeedbackError::screenshotTooLarge(5);
  auto endpoint = acceptedURL(resolvedBaseURL(s.baseURL) + "/api/v1/feedback");
  if (!endpoint) throw ZarnFeedbackError::invalidEndpoint();

  // A fresh UUID makes a clash with the form's contents practically impossible. The same string
  // must reach both the body and the Content-Type header.
  const std::string boundary = "ZarnFeedback-" + makeUUID();
  std::string subject = trimWhitespaceAndNewlines(s.subject);
  // A subject under three characters is replaced by the program name and the kind's title, for
  // example "Notes — Bug Report".
  if (codePointCount(subject) < 3) subject = s.appName + " — " + s.kind.title(s.language);
  // An idea for a new program belongs to no existing one, so its slug is the fixed "new_app",
  // while program_name still tells where the form was opened.
  const std::vector<std::pair<std::string, std::string>> fields{
      {"type", std::string(s.kind.rawValue())},
      {"program_slug", s.kind == ZarnFeedbackKind::newApp ? "new_app" : normalizedAppSlug(s.appName)},
      {"program_name", s.appName},
      {"email", email},
      {"sender_name", trimWhitespaceAndNewlines(s.senderName)},
      {"subject", subject},
      {"message", message},
      {"app_version", s.version.shortVersion},
      {"os_info", currentOSDescription()},
      {"locale", std::string(s.language.code())},
      {"source", "desktop_app"},
  };
  const Bytes body = buildMultipartBody(boundary, fields, s.screenshots);

  HTTPRequest request;
  request.url = *endpoint;
  request.method = "POST";
  request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"Accept", "application/json"},
                     {"User-Agent", "Halvorn/" + s.appName + " ZarnKit"},
                     {"Expect", ""}};
  request.body.assign(body.begin(), body.end());
  request.idleTimeoutSeconds = 25;
  request.totalTimeoutSeconds = 25;
  request.followRedirects = false;  // the form goes to the checked endpoint only
  // If the cut breaks the JSON, the reply is handled like any unreadable one: a default receipt on
  // success, the bare status on rejection.
  request.maxBodyBytes = maxReplyBytes;
  request.cutAtBodyLimit = true;
  HTTPResponse response;
  try {
    response = HTTPClient::perform(request);
  } catch (const HTTPError& e) {
    // Transport errors are translated here so that callers can handle them as a ZarnFeedbackError;
    // the original text survives as the detail.
    throw ZarnFeedbackError::networkFailure(e.what());
  }
  const long status = response.statusCode;
  const std::string reply(response.body.begin(), response.body.end());
  if (status == 0) throw ZarnFeedbackError::networkFailure("Invalid HTTP response");
  if (isSuccessStatus(status)) return receiptFrom(reply, s.screenshots.size(), s.language);
  // Redirects are not followed, so a redirect status also ends here as a rejection.
  throw ZarnFeedbackError::serverRejected(rejectionText(reply, status));
}

}  // namespace ZarnFeedbackService
}  // namespace zarn
