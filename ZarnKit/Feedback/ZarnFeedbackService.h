#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZarnKit/Design/ZarnAppIdentity.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"

namespace zarn {

class ZarnFeedbackKind {
 public:
  enum class Case : std::uint8_t { bug, feature, newApp, general };
  using enum Case;

  constexpr ZarnFeedbackKind(Case value) : value_(value) {}  // NOLINT: kinds convert from their cases
  [[nodiscard]] constexpr Case value() const { return value_; }
  friend constexpr bool operator==(ZarnFeedbackKind, ZarnFeedbackKind) = default;

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view id() const { return rawValue(); }
  [[nodiscard]] std::string_view symbolName() const;
  [[nodiscard]] std::string title(ZarnLanguage language) const;
  static std::optional<ZarnFeedbackKind> fromRawValue(std::string_view raw);
  static const std::vector<ZarnFeedbackKind>& allCases();

 private:
  Case value_;
};

struct ZarnFeedbackScreenshot {
  std::string id;  // a UUID
  std::string filename;
  std::string mimeType;
  Bytes data;

  [[nodiscard]] std::string formattedSize() const;
};

struct ZarnFeedbackReceipt {
  std::string referenceCode;
  std::int64_t attachmentsCount = 0;
  std::string message;
  friend bool operator==(const ZarnFeedbackReceipt&, const ZarnFeedbackReceipt&) = default;
};

class ZarnFeedbackError : public std::runtime_error {
 public:
  enum class Kind { tooManyScreenshots, screenshotTooLarge, serverRejected, networkFailure, invalidEndpoint,
                    invalidEmail, messageTooShort };

  static ZarnFeedbackError tooManyScreenshots(int max) { return {Kind::tooManyScreenshots, max, {}}; }
  static ZarnFeedbackError screenshotTooLarge(int maxMB) { return {Kind::screenshotTooLarge, maxMB, {}}; }
  static ZarnFeedbackError serverRejected(std::string text) { return {Kind::serverRejected, 0, std::move(text)}; }
  static ZarnFeedbackError networkFailure(std::string detail) { return {Kind::networkFailure, 0, std::move(detail)}; }
  static ZarnFeedbackError invalidEndpoint() { return {Kind::invalidEndpoint, 0, {}}; }
  static ZarnFeedbackError invalidEmail() { return {Kind::invalidEmail, 0, {}}; }
  static ZarnFeedbackError messageTooShort() { return {Kind::messageTooShort, 0, {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] int limit() const { return limit_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // In the language in force when it is read.
  [[nodiscard]] std::string localizedDescription() const { return description(ZarnLanguage::current()); }
  [[nodiscard]] std::string description(ZarnLanguage language) const;

 private:
  ZarnFeedbackError(Kind kind, int limit, std::string detail);
  Kind kind_;
  int limit_;
  std::string detail_;
};

// Everything one submission of the feedback form carries.
struct ZarnFeedbackSubmission {
  std::string appName;
  ZarnAppVersion version;
  ZarnFeedbackKind kind = ZarnFeedbackKind::general;
  std::string email;
  std::string senderName;
  std::string subject;
  std::string message;
  std::vector<ZarnFeedbackScreenshot> screenshots;
  ZarnLanguage language = ZarnLanguage::en;
  std::optional<std::string> baseURL;
};

// The maker's feedback page and endpoint. Stateless: every call reads the environment
// and the user defaults afresh.
namespace ZarnFeedbackService {
inline constexpr std::string_view defaultBaseURL = "https://halvorn.com";
inline constexpr std::string_view baseURLDefaultsKey = "com.halvorn.feedbackBaseURL";
inline constexpr std::string_view baseURLEnvironmentVariable = "HALVORN_FEEDBACK_BASE_URL";
inline constexpr int maxScreenshots = 5;
inline constexpr std::size_t maxScreenshotBytes = 5'242'880;
// Longer replies are cut here.
inline constexpr std::size_t maxReplyBytes = 1 << 20;

std::string resolvedBaseURL(const std::optional<std::string>& override);
std::string resolvedCurrentAppName(const ZarnAppNames& names, const std::string& fallback);
std::string normalizedAppSlug(std::string_view name);
// "Linux <kernel release> (<machine>)".
std::string currentOSDescription();
// Only http(s) bases with a host, plain http only on loopback; none for anything else.
std::optional<std::string> webFeedbackURL(const std::string& appName, const ZarnAppVersion& version,
                                          ZarnFeedbackKind kind, ZarnLanguage language,
                                          const std::optional<std::string>& baseURL);
Bytes buildMultipartBody(std::string_view boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::vector<ZarnFeedbackScreenshot>& screenshots);
// Validates, posts the form and reads the receipt; throws ZarnFeedbackError. Blocks for
// the request (25 s at most): run it on the blocking pool.
ZarnFeedbackReceipt submit(const ZarnFeedbackSubmission& submission);
}  // namespace ZarnFeedbackService

}  // namespace zarn
