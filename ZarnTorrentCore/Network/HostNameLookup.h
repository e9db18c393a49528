#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/ip/address_v4.hpp>

#include "ZarnKit/Runtime/Clock.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

// Looks trackers' host names up and remembers the names that failed: while a name's
// back-off runs it fails at once, without asking again. Without a name server every
// retry of every torrent's default trackers would otherwise ask for the same names.
class HostNameLookup {
 public:
  // The IPv4 address of a name, none when it has none or the lookup failed.
  using Resolver = std::function<Task<std::optional<asio::ip::address_v4>>(std::string host)>;

  static constexpr Duration firstBackoff = std::chrono::seconds(30);
  static constexpr Duration maxBackoff = std::chrono::minutes(30);

  // The system's resolver when none is given.
  explicit HostNameLookup(std::shared_ptr<Clock> clock, Resolver resolver = {});

  // One for the whole program, on the system's clock and resolver.
  static const std::shared_ptr<HostNameLookup>& shared();

  // 30 s after one failure in a row, doubling with each further one, at most 30 min.
  static Duration backoffAfter(std::int64_t failuresInARow);

  Task<std::optional<asio::ip::address_v4>> lookUp(std::string host);

  // How many times the resolver was asked (the tests count them).
  [[nodiscard]] std::int64_t resolverCalls() const;

 private:
  struct Failure {
    std::int64_t inARow = 0;
    MonoTime retryAt{};
  };

  const std::shared_ptr<Clock> clock_;
  const Resolver resolver_;
  mutable std::mutex lock_;
  std::map<std::string, Failure> failures_;
  std::int64_t resolverCalls_ = 0;
};

}  // namespace zarn
