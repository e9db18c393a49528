/*
 * Wraps one libcurl URL handle behind functions loaded at run time; if loading fails, functions_
 * and handle_ both stay null, so each use tests handle_ first.
 */
#include "ZarnKit/Foundation/CurlLibrary.h"

namespace zarn {

CurlURL::CurlURL() {
  try {
    functions_ = &curlFunctions();
  } catch (const SharedLibraryError&) {
    return;  // requests say why; a URL without the parser is no URL
  }
  handle_ = functions_->url();
}

CurlURL::~CurlURL() {
  if (handle_) functions_->url_cleanup(handle_);
}

bool CurlURL::set(CURLUPart part, const std::string& text, unsigned int flags) {
  return handle_ && functions_->url_set(handle_, part, text.c_str(), flags) == CURLUE_OK;
}

std::optional<std::string> CurlURL::get(CURLUPart part, unsigned int flags) const {
  char* value = nullptr;
  if (!handle_ || functions_->url_get(handle_, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  // Copied before the release, since libcurl allocated the text and must free it.
  std::string text(value);
  functions_->free(value);
  return text;
}

}  // namespace zarn
