/*
 * Resolves a host name to one IPv4 address and keeps a table of names that failed. A lookup first
 * consults the table under the lock, then awaits the resolver without it, then locks again to
 * record the outcome.
 */
#include "ZarnTorrentCore/Network/HostNameLookup.h"

#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

namespace {

// Errors arrive in the error code instead of as exceptions, and of several addresses the first is
// taken. The service "0" is a filler, as only the address is used.
Task<std::optional<asio::ip::address_v4>> resolveWithSystem(std::string host) {
  using asio::ip::udp;
  udp::resolver resolver(co_await asio::this_coro::executor);
  asio::error_code error;
  auto results = co_await resolver.async_resolve(udp::v4(), host, "0",
                                                 asio::redirect_error(asio::use_awaitable_t<Executor>{}, error));
  if (error || results.empty()) co_return std::nullopt;
  const auto address = results.begin()->endpoint().address();
  if (!address.is_v4()) co_return std::nullopt;
  co_return address.to_v4();
}

}  // namespace

HostNameLookup::HostNameLookup(std::shared_ptr<Clock> clock, Resolver resolver)
    : clock_(std::move(clock)), resolver_(resolver ? std::move(resolver) : Resolver(resolveWithSystem)) {}

const std::shared_ptr<HostNameLookup>& HostNameLookup::shared() {
  static const auto lookup = std::make_shared<HostNameLookup>(systemClock());
  return lookup;
}

// Three failures give 30, 60, 120 s; the seventh would reach 1920 s and is cut to 1800. The loop
// stops at the cap, so a huge count cannot overflow.
Duration HostNameLookup::backoffAfter(std::int64_t failuresInARow) {
  Duration backoff = firstBackoff;
  for (std::int64_t i = 1; i < failuresInARow && backoff < maxBackoff; ++i) backoff *= 2;
  return std::min(backoff, maxBackoff);
}

Task<std::optional<asio::ip::address_v4>> HostNameLookup::lookUp(std::string host) {
  {
    std::lock_guard guard(lock_);
    auto found = failures_.find(host);
    if (found != failures_.end() && clock_->now() < found->second.retryAt) co_return std::nullopt;
    ++resolverCalls_;
  }
  // The mutex must not be held across this suspension. Simultaneous lookups of one name therefore
  // each ask.
  auto address = co_await resolver_(host);
  std::lock_guard guard(lock_);
  if (address) {
    // A success clears the count, so the next failure starts at 30 s again.
    failures_.erase(host);
  } else {
    auto& failure = failures_[host];
    ++failure.inARow;
    failure.retryAt = clock_->now() + backoffAfter(failure.inARow);
  }
  co_return address;
}

std::int64_t HostNameLookup::resolverCalls() const {
  std::lock_guard guard(lock_);
  return resolverCalls_;
}

}  // namespace zarn
