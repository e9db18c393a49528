/*
 * Splits a typed peer address into host and port, or reports why it cannot, and words that reason
 * in the chosen language. The text is cut first, at the brackets or at the last colon, and both
 * halves are then checked in one place. Blank input returns early with no address and the problem
 * `empty`.
 */
#include "ZarnTorrent/Features/Inspector/InspectorActionLogic.h"

#include <charconv>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::InspectorActionLogic {

PeerAddressParse parsePeerAddress(std::string_view input) {
  const auto text = trimWhitespaceAndNewlines(input);
  PeerAddressParse out;
  if (text.empty()) return out;
  std::string host;
  std::string portText;
  // "[::1]:6881" has its bracket at index 4, so the host is "::1" and the rest ":6881". An opening
  // bracket that is never closed falls through to the colon split.
  const auto close = text.find(']');
  if (text.front() == '[' && close != std::string::npos) {
    host = text.substr(1, close - 1);
    const auto rest = std::string_view(text).substr(close + 1);
    if (!rest.starts_with(':')) {
      out.problem = PeerAddressProblem::bracketWithoutPort;
      return out;
    }
    portText = rest.substr(1);
  } else {
    // Splitting at the last colon keeps the earlier ones in the host: "fe80::1:6881" gives
    // "fe80::1" and 6881.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
      out.problem = PeerAddressProblem::noColon;
      return out;
    }
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  std::string_view digits = portText;
  // std::from_chars takes no plus sign, so one is dropped here; "++80" still fails below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned value = 0;
  // Parsing stops at the first non-digit, hence the check that `end` reached the end: "80a" is
  // refused. 70000 parses but exceeds 65535, and a number too big for `unsigned` sets `ec`.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool portOK = !digits.empty() && digits.front() != '-' && digits.front() != '+' && ec == std::errc() &&
                      end == digits.data() + digits.size() && value >= 1 && value <= 65535;
  if (host.empty() || !portOK) {
    out.problem = PeerAddressProblem::invalid;
    return out;
  }
  out.address = PeerAddress{host, static_cast<std::uint16_t>(value)};
  return out;
}

std::string peerAddressProblemText(PeerAddressProblem problem, ZarnLanguage language) {
  switch (problem) {
    case PeerAddressProblem::empty:
      return {};
    case PeerAddressProblem::bracketWithoutPort:
      return zarnText("Use format host:port or [ipv6]:port", "Biçim: ip:port veya [ipv6]:port olmalı", language);
    case PeerAddressProblem::noColon:
      return zarnText("Use format host:port (e.g. 192.168.1.20:51413)",
                      "Biçim: ip:port olmalı (örn. 192.168.1.20:51413)", language);
    case PeerAddressProblem::invalid:
      return zarnText("Invalid IP address or port number (1–65535)",
                      "Geçersiz IP adresi veya port numarası (1–65535)", language);
  }
  return {};
}

}  // namespace zarn::InspectorActionLogic
