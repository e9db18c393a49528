/*
 * Sets a text on a fresh CurlURL, reads parts back and returns nullopt when the set is refused.
 */
#include "ZarnKit/Foundation/URLReference.h"

#include "ZarnKit/Foundation/CurlLibrary.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {

std::optional<std::string> resolveURLReference(const std::string& base, const std::string& reference) {
  CurlURL url;
  // Setting a URL on a handle that holds one resolves it as a reference against it.
  if (!url.set(CURLUPART_URL, base, CURLU_NON_SUPPORT_SCHEME) ||
      !url.set(CURLUPART_URL, reference, CURLU_NON_SUPPORT_SCHEME))
    return std::nullopt;
  return url.get(CURLUPART_URL);
}

std::optional<std::string> urlPathComponentText(const std::string& text) {
  CurlURL url;
  if (!url.set(CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  return url.get(CURLUPART_PATH);
}

std::optional<URLOrigin> urlOrigin(const std::string& text) {
  CurlURL url;
  if (!url.set(CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
  auto scheme = url.get(CURLUPART_SCHEME);
  auto host = url.get(CURLUPART_HOST);
  // The flag makes libcurl give 443 for an https URL that names no port, so it equals one that
  // writes :443. When no port comes back, the field stays empty and the origin still counts; a
  // missing scheme or host ends the call.
  auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  return URLOrigin{asciiLowercased(*scheme), asciiLowercased(*host), port.value_or("")};
}

}  // namespace zarn
