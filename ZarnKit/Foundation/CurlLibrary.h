#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

#include "ZarnKit/Foundation/SharedLibrary.h"

namespace zarn {

// The functions of libcurl the kit calls, named without their prefix (the header's
// type-checking macros take the prefixed names).
// clang-format off
#define ZARN_CURL_FUNCTIONS(X)           \
  X(global_init, curl_global_init)       \
  X(easy_init, curl_easy_init)           \
  X(easy_cleanup, curl_easy_cleanup)     \
  X(easy_setopt, curl_easy_setopt)       \
  X(easy_getinfo, curl_easy_getinfo)     \
  X(easy_perform, curl_easy_perform)     \
  X(easy_strerror, curl_easy_strerror)   \
  X(free, curl_free)                     \
  X(share_init, curl_share_init)         \
  X(share_setopt, curl_share_setopt)     \
  X(share_cleanup, curl_share_cleanup)   \
  X(slist_append, curl_slist_append)     \
  X(slist_free_all, curl_slist_free_all) \
  X(url, curl_url)                       \
  X(url_cleanup, curl_url_cleanup)       \
  X(url_get, curl_url_get)               \
  X(url_set, curl_url_set)
// clang-format on

ZARN_LIBRARY_TABLE(CurlFunctions, ZARN_CURL_FUNCTIONS)

inline constexpr const char* kCurlSoname = "libcurl.so.4";

// libcurl's functions, the library loaded on the first call; SharedLibraryError when it
// or one of the functions is missing.
inline const CurlFunctions& curlFunctions() {
  return sharedLibraryFunctions<CurlFunctions>(kCurlSoname);
}

// A URL in libcurl's parser. Without the library it is empty: every `set` fails and
// every part is absent, as for text that is no URL.
class CurlURL {
 public:
  CurlURL();
  ~CurlURL();
  CurlURL(const CurlURL&) = delete;
  CurlURL& operator=(const CurlURL&) = delete;

  [[nodiscard]] explicit operator bool() const { return handle_ != nullptr; }
  // Setting the whole URL on a URL that holds one resolves it as a reference against it.
  [[nodiscard]] bool set(CURLUPart part, const std::string& text, unsigned int flags = 0);
  [[nodiscard]] std::optional<std::string> get(CURLUPart part, unsigned int flags = 0) const;

 private:
  const CurlFunctions* functions_ = nullptr;
  CURLU* handle_ = nullptr;
};

}  // namespace zarn
