/*
 * Reads magnet links into MagnetURI values and writes them back out. parse trims the text, checks
 * the scheme and walks the parameters once from left to right; unknown keys and most unusable
 * values are dropped, but a link that ends without a BitTorrent info hash throws. isMagnetURI runs
 * that same parse and turns its error into false, so the two cannot disagree. In the other
 * direction make falls back on buildURI, whose escaping decodeValue undoes when the link is read
 * again.
 */
#include "ZarnTorrentCore/Metadata/MagnetURI.h"

#include <algorithm>
#include <charconv>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

constexpr std::string_view kScheme = "magnet:?";
constexpr std::string_view kBTIH = "urn:btih:";

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // Only the text is lowered, so the prefix passed in must already be lower case, as kScheme and
  // kBTIH are.
  return text.size() >= prefix.size() && asciiLowercased(text.substr(0, prefix.size())) == prefix;
}

// "+" is a space; percent escapes are undone only when they are well formed and give UTF-8.
std::string decodeValue(std::string_view raw) {
  std::string spaced(raw);
  // Pluses go first, so an escaped plus survives: "a%2Bb+c" becomes "a+b c". Decoding first would
  // turn both into spaces.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  auto decoded = percentDecode(spaced);
  if (decoded && isValidUTF8(*decoded)) return *decoded;
  return spaced;
}

// A decimal integer with an optional sign and nothing else.
template <typename T>
std::optional<T> parseDecimal(std::string_view text) {
  // from_chars accepts a minus sign for signed types but no plus, so one plus is taken off by
  // hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text, so "80x" is refused. A number too large for T sets ec,
  // which is how 70000 fails as a 16-bit port.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The query set less "&", "=" and "+", so values survive a round trip.
std::string encodeValue(std::string_view text) {
  static constexpr std::string_view kept = "-._~!$'()*,;:@/?";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // outside digits.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || kept.find(ch) != kept.npos) {
      out.push_back(ch);
    } else {
      // Works byte by byte, so a character of several UTF-8 bytes gives several escapes: "é" is C3
      // A9 and becomes "%C3%A9".
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

MagnetURI MagnetURI::make(InfoHash infoHash, std::optional<std::string> displayName, std::vector<std::string> trackers,
                          std::optional<std::int64_t> exactLength, std::vector<std::string> webSeeds,
                          std::vector<DirectPeerEndpoint> directPeers, std::optional<std::string> rawURI) {
  MagnetURI magnet{infoHash, std::move(displayName), std::move(trackers), exactLength, std::move(webSeeds),
                   std::move(directPeers), {}};
  // Reads the members of magnet, because the parameters were moved from above. A rawURI that is
  // passed in is stored as it stands, without comparing it to the other values.
  magnet.rawURI = rawURI ? std::move(*rawURI)
                         : buildURI(magnet.infoHash, magnet.displayName, magnet.trackers, magnet.webSeeds,
                                    magnet.directPeers);
  return magnet;
}

MagnetURI MagnetURI::parse(std::string_view text) {
  std::string trimmed = trimWhitespaceAndNewlines(text);
  if (!startsWithIgnoringCase(trimmed, kScheme))
    throw TorrentError::invalidMagnetURI("URI must begin with 'magnet:?'");

  MagnetURI magnet;
  bool haveHash = false;
  // rest and part are views into trimmed, which therefore must stay untouched until the loop is
  // over; it is moved into rawURI only afterwards.
  std::string_view rest = std::string_view(trimmed).substr(kScheme.size());
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (part.empty()) continue;

    auto eq = part.find('=');
    // Without "=", eq is npos and the whole part is the key, with an empty value. Keys match in
    // either case and are not percent-decoded.
    std::string key = asciiLowercased(part.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decodeValue(part.substr(eq + 1));

    if (key == "xt") {
      // Another kind of xt is skipped, not refused, so a link that names several hashes still
      // yields its btih one. If btih occurs twice the later one wins.
      if (!startsWithIgnoringCase(value, kBTIH)) continue;
      std::string hashText = value.substr(kBTIH.size());
      std::string hashTrimmed = trimWhitespaceAndNewlines(hashText);
      std::size_t count = codePointCount(hashTrimmed);
      // Both forms carry 160 bits: 40 hex digits of 4 bits, or 32 base32 characters of 5.
      if (count == 40) {
        magnet.infoHash = InfoHash::fromHex(hashTrimmed);
      } else if (count == 32) {
        magnet.infoHash = InfoHash::fromBase32(hashTrimmed);
      } else {
        throw TorrentError::invalidInfoHash(hashText);
      }
      haveHash = true;
    } else if (key == "dn") {
      if (!value.empty()) magnet.displayName = value;
    } else if (key == "tr") {
      std::string url = trimWhitespaceAndNewlines(value);
      if (!url.empty() && std::find(magnet.trackers.begin(), magnet.trackers.end(), url) == magnet.trackers.end())
        magnet.trackers.push_back(std::move(url));
    } else if (key == "xl") {
      auto length = parseDecimal<std::int64_t>(value);
      // A length that is zero, negative or not a number leaves exactLength as it was.
      if (length && *length >= 1) magnet.exactLength = *length;
    } else if (key == "ws") {
      std::string url = trimWhitespaceAndNewlines(value);
      if (!url.empty()) magnet.webSeeds.push_back(std::move(url));
    } else if (key == "x.pe") {
      if (auto peer = parsePeerEndpoint(value)) magnet.directPeers.push_back(std::move(*peer));
    }
  }
  if (!haveHash) throw TorrentError::invalidMagnetURI("Missing valid 'xt=urn:btih:' parameter");
  magnet.rawURI = std::move(trimmed);
  return magnet;
}

bool MagnetURI::isMagnetURI(std::string_view text) {
  // Turns ordinary text away without the cost of throwing and catching an error.
  if (!startsWithIgnoringCase(trimWhitespaceAndNewlines(text), kScheme)) return false;
  try {
    parse(text);
    return true;
  } catch (const TorrentError&) {
    return false;
  }
}

std::string MagnetURI::buildURI(const InfoHash& infoHash, const std::optional<std::string>& displayName,
                                const std::vector<std::string>& trackers, const std::vector<std::string>& webSeeds,
                                const std::vector<DirectPeerEndpoint>& directPeers) {
  std::string uri = std::string(kScheme) + "xt=urn:btih:" + infoHash.hexString();
  if (displayName && !displayName->empty()) uri += "&dn=" + encodeValue(*displayName);
  for (const auto& tracker : trackers) uri += "&tr=" + encodeValue(tracker);
  for (const auto& seed : webSeeds) uri += "&ws=" + encodeValue(seed);
  for (const auto& peer : directPeers) uri += "&x.pe=" + encodeValue(peer.displayAddress());
  return uri;
}

std::optional<DirectPeerEndpoint> MagnetURI::parsePeerEndpoint(std::string_view raw) {
  std::string text = trimWhitespaceAndNewlines(raw);
  std::string host;
  std::string portText;
  auto close = text.find(']');
  // For "[::1]:6881" close is 4, so the host is "::1" and the port text starts at index 6.
  // Anything but a colon right after the bracket is refused.
  if (!text.empty() && text.front() == '[' && close != std::string::npos) {
    host = text.substr(1, close - 1);
    if (close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    portText = text.substr(close + 2);
  } else {
    // The last colon separates the port, so an IPv6 address without brackets keeps its own:
    // "::1:6881" gives host "::1".
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.empty()) return std::nullopt;
  }
  if (portText.empty()) return std::nullopt;
  // The 16-bit type keeps the port at 65535 or less; zero parses, so it is refused separately.
  auto port = parseDecimal<std::uint16_t>(portText);
  if (!port || *port == 0) return std::nullopt;
  return DirectPeerEndpoint{std::move(host), *port};
}

}  // namespace zarn
