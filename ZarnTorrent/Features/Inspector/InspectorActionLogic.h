#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Localization/ZarnLanguage.h"

// The inspector's input rules, without Qt.
namespace zarn::InspectorActionLogic {

// A peer typed as "host:port" or "[ipv6]:port".
struct PeerAddress {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};
enum class PeerAddressProblem { empty, bracketWithoutPort, noColon, invalid };
struct PeerAddressParse {
  std::optional<PeerAddress> address;
  PeerAddressProblem problem = PeerAddressProblem::empty;  // when no address
};
PeerAddressParse parsePeerAddress(std::string_view text);
// The error toast of a problem; empty for `empty` (nothing is shown).
std::string peerAddressProblemText(PeerAddressProblem problem, ZarnLanguage language);

}  // namespace zarn::InspectorActionLogic
