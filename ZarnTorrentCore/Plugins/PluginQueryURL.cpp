#include "ZarnTorrentCore/Plugins/PluginQueryURL.h"

#include <curl/curl.h>

#include <memory>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

namespace {
struct URLHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
}  // namespace

std::optional<std::string> appendingQueryItems(const std::string& url, const QueryItems& items) {
  // libcurl only judges the URL: rebuilt by it, escapes would come back in lower case.
  std::unique_ptr<CURLU, URLHandleDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto hash = url.find('#');
  std::string out = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
  for (const auto& [name, value] : items) {
    if (out.find('?') == std::string::npos) out += '?';
    else if (out.back() != '?' && out.back() != '&') out += '&';
    out += percentEncode(name, PercentSet::unreserved) + "=" + percentEncode(value, PercentSet::unreserved);
  }
  return out + fragment;
}

}  // namespace zarn
