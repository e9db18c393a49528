#include "ZarnKit/Foundation/URLReference.h"

#include <memory>

#include "ZarnKit/Foundation/Unicode.h"

#include <curl/curl.h>

namespace zarn {
namespace {

struct URLHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleDeleter>;

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

URLHandle parsed(const std::string& url) {
  URLHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return handle;
}

}  // namespace

std::optional<std::string> resolveURLReference(const std::string& base, const std::string& reference) {
  auto handle = parsed(base);
  if (!handle) return std::nullopt;
  // Setting a URL on a handle that holds one resolves it as a reference against it.
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> urlPathComponentText(const std::string& url) {
  auto handle = parsed(url);
  if (!handle) return std::nullopt;
  return part(handle.get(), CURLUPART_PATH);
}

std::optional<URLOrigin> urlOrigin(const std::string& url) {
  auto handle = parsed(url);
  if (!handle) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  return URLOrigin{asciiLowercased(*scheme), asciiLowercased(*host), port.value_or("")};
}

}  // namespace zarn
