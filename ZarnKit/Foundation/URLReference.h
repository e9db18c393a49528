#pragma once

#include <optional>
#include <string>

namespace zarn {

// RFC 3986 reference resolution through libcurl's URL parser: the absolute form of
// `reference` read against `base` (an absolute reference ignores the base). Nothing when
// either side is no URL. Any scheme is accepted; nothing is fetched.
std::optional<std::string> resolveURLReference(const std::string& base, const std::string& reference);

// The path of an absolute URL as written (still percent-encoded); nothing when the text
// is no URL.
std::optional<std::string> urlPathComponentText(const std::string& url);

// Scheme, host and port of an absolute URL, lower-cased, the port filled in from the
// scheme when the URL names none; nothing when the text is no URL.
struct URLOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const URLOrigin&, const URLOrigin&) = default;
};
std::optional<URLOrigin> urlOrigin(const std::string& url);

}  // namespace zarn
