#include "ZarnKit/AI/ZarnAIAccountLink.h"

#include <cstdlib>
#include <mutex>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

constexpr const char* kBuiltInGatewayURL = "https://api.halvorn.com";

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const ZarnAIAccountLink>& sharedLink() {
  static auto link = std::make_shared<const ZarnAIAccountLink>();
  return link;
}

std::string withoutSlashes(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string ZarnAIAccountLink::resolvedGatewayURL() const {
  if (gatewayURL) {
    auto url = withoutSlashes(trimWhitespaceAndNewlines(gatewayURL()));
    if (!url.empty()) return url;
  }
  // Until the account library is linked in, the environment still moves the gateway.
  if (const char* env = std::getenv("HALVORN_API_URL")) {
    auto url = withoutSlashes(trimWhitespaceAndNewlines(env));
    if (!url.empty()) return url;
  }
  return kBuiltInGatewayURL;
}

std::shared_ptr<const ZarnAIAccountLink> ZarnAIAccountLink::shared() {
  std::lock_guard lock(sharedMutex());
  return sharedLink();
}

void ZarnAIAccountLink::setShared(std::shared_ptr<const ZarnAIAccountLink> link) {
  std::lock_guard lock(sharedMutex());
  sharedLink() = link ? std::move(link) : std::make_shared<const ZarnAIAccountLink>();
}

}  // namespace zarn
