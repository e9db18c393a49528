/*
 * Connects the AI client to the credits account through a bundle of functions. forAccount builds
 * such a bundle around an account manager, and shared hands out one for the whole process, guarded
 * by a mutex together with setShared. The token is fetched on the blocking pool, while the gateway
 * address is worked out afresh at each use.
 */
#include "ZarnKit/AI/ZarnAIAccountLink.h"

#include <mutex>

#include "ZarnKit/Account/ZarnCreditsAccountManager.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"

namespace zarn {
namespace {

// A function-local static is built on first use, so it is ready even for calls made during static
// initialization.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const ZarnAIAccountLink>& sharedLink() {
  static std::shared_ptr<const ZarnAIAccountLink> link;
  return link;
}

std::string withoutSlashes(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The keyring read blocks: it runs on the pool.
Task<std::optional<std::string>> readSavedToken(std::shared_ptr<ZarnCreditsAccountManager> manager) {
  auto read = [manager] { return manager->savedTokenNow(); };
  auto token = co_await runBlocking(std::move(read));
  co_return token;
}

}  // namespace

// A gateway that is blank or only slashes counts as not set and falls back to the account's
// default.
std::string ZarnAIAccountLink::resolvedGatewayURL() const {
  if (gatewayURL) {
    auto url = withoutSlashes(trimWhitespaceAndNewlines(gatewayURL()));
    if (!url.empty()) return url;
  }
  return ZarnCreditsGateway::resolvedGatewayURL();
}

std::shared_ptr<const ZarnAIAccountLink> ZarnAIAccountLink::forAccount(
    std::shared_ptr<ZarnCreditsAccountManager> manager) {
  auto link = std::make_shared<ZarnAIAccountLink>();
  // The captured pointer keeps the manager alive as long as the link.
  link->savedToken = [manager] { return readSavedToken(manager); };
  link->gatewayURL = [manager] { return manager->gatewayURL(); };
  link->appHeader = [] { return ZarnCreditsGateway::currentAppHeader(); };
  // The receiving store applies it on its own strand.
  link->applyLiveBalance = [](std::optional<double> usd, std::optional<double> credits) {
    ZarnCreditsGateway::reportLiveBalance(usd, credits);
  };
  return link;
}

std::shared_ptr<const ZarnAIAccountLink> ZarnAIAccountLink::shared() {
  std::lock_guard lock(sharedMutex());
  auto& link = sharedLink();
  // Built under the lock, so simultaneous first callers get the same link. Setting a null link
  // makes the next call build the account's link again.
  if (!link) link = forAccount(ZarnCreditsAccountManager::shared());
  return link;
}

void ZarnAIAccountLink::setShared(std::shared_ptr<const ZarnAIAccountLink> link) {
  std::lock_guard lock(sharedMutex());
  sharedLink() = std::move(link);
}

}  // namespace zarn
