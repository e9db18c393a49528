#include "ZarnTorrentCore/Plugins/PluginQueryURL.h"

#include "ZarnKit/Foundation/CurlLibrary.h"

#include <memory>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

std::optional<std::string> appendingQueryItems(const std::string& url, const QueryItems& items) {
  // libcurl only judges the URL: rebuilt by it, escapes would come back in lower case.
  if (CurlURL handle; !handle.set(CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME)) return std::nullopt;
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
