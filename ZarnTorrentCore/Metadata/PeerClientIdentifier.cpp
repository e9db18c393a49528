/*
 * Makes this client's own peer id and turns the ids of remote peers into display names. Both
 * directions use the Azureus layout: a dash, a two-character code, four version characters, a dash
 * and twelve more bytes. identify tries that layout first, then falls back on looser marks and
 * finally on a generic name, so an unfamiliar id is never an error.
 */
#include "ZarnTorrentCore/Metadata/PeerClientIdentifier.h"

#include <algorithm>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {

namespace {

// Holds 62 characters. The limit of 248 in makeZarnPeerID is 4 times 62, so a change in length
// here needs a new limit there.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// "1160" -> "1.1.6", "2105" -> "2.1.0.5"; each character is one component.
std::string formatAzureusVersion(std::string_view version) {
  if (version.size() != 4) return {};
  std::string out{version[0], '.', version[1], '.', version[2]};
  if (version[3] != '0') {
    out += '.';
    out += version[3];
  }
  return out;
}

bool isASCII(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

}  // namespace

const std::map<std::string, std::string>& PeerClientIdentifier::azureusClients() {
  // Built on the first call and shared from then on; C++ makes that initialization safe across
  // threads. Case matters: "LT" and "lt" are different clients.
  static const std::map<std::string, std::string> table = {
      {"ZN", "ZarnTorrent"},
      {"qB", "qBittorrent"},
      {"TR", "Transmission"},
      {"UT", "\u00b5Torrent"},
      {"UM", "\u00b5Torrent Mac"},
      {"UW", "\u00b5Torrent Web"},
      {"LT", "libtorrent"},
      {"lt", "libTorrent (rTorrent)"},
      {"DE", "Deluge"},
      {"AZ", "Vuze / BiglyBT"},
      {"BI", "BiglyBT"},
      {"BT", "BitTorrent"},
      {"BC", "BitComet"},
      {"FD", "Free Download Manager"},
      {"FL", "Folx"},
      {"FX", "Freebox"},
      {"KT", "KTorrent"},
      {"PI", "PicoTorrent"},
      {"QD", "QQDownload"},
      {"SD", "Thunder"},
      {"XL", "Xunlei"},
      {"WW", "WebTorrent"},
      {"WD", "WebTorrent Desktop"},
      {"AR", "aria2"},
      {"A2", "aria2"},
      {"TL", "Tribler"},
      {"tT", "tTorrent"},
      {"XF", "Xfplay"},
      {"AT", "Artemis"},
      {"AG", "Ares"},
      {"BR", "BitRocket"},
      {"BS", "BTSlave"},
      {"CD", "Enhanced CTorrent"},
      {"CT", "CTorrent"},
      {"HL", "Halite"},
      {"LP", "Lphant"},
      {"MO", "MonoTorrent"},
      {"MT", "MoonlightTorrent"},
      {"PB", "PeerBooter"},
      {"SB", "SwiftBit"},
      {"TS", "TorrentStorm"},
      {"ZT", "ZipTorrent"},
  };
  return table;
}

Bytes PeerClientIdentifier::makeZarnPeerID(std::string_view versionDigits) {
  // First four characters (whole UTF-8 sequences), padded with "0".
  std::string version;
  std::size_t i = 0;
  int characters = 0;
  while (i < versionDigits.size() && characters < 4) {
    std::size_t end = i + 1;
    while (end < versionDigits.size() && (static_cast<unsigned char>(versionDigits[end]) & 0xC0) == 0x80) ++end;
    version.append(versionDigits.substr(i, end - i));
    i = end;
    ++characters;
  }
  // A short version is filled on the right: "46" becomes "4600" and the id starts with "-ZN4600-".
  for (; characters < 4; ++characters) version += '0';

  std::string prefix = "-ZN" + version + "-";
  Bytes id(prefix.begin(), prefix.end());
  // Rejection sampling keeps the draw unbiased: 248 is the largest multiple of 62 below 256.
  int drawn = 0;
  // Rejected bytes can leave a batch of 32 short of twelve characters, in which case another batch
  // is drawn. Each character answers to four byte values: "0" comes from 0, 62, 124 and 186.
  while (drawn < 12) {
    std::uint8_t buffer[32];
    fillSecureRandom(buffer, sizeof buffer);
    for (std::uint8_t b : buffer) {
      if (b >= 248) continue;
      id.push_back(static_cast<std::uint8_t>(kAlphabet[b % 62]));
      if (++drawn == 12) break;
    }
  }
  return id;
}

std::string PeerClientIdentifier::identify(ByteView peerID) {
  // Every fixed position read below relies on this length check.
  if (peerID.size() != 20) return "Unknown";
  // "-qB4620-" has code "qB" and version "4620", which gives "qBittorrent 4.6.2".
  if (peerID[0] == '-' && peerID[7] == '-') {
    auto code = peerID.subspan(1, 2);
    auto version = peerID.subspan(3, 4);
    if (isASCII(code) && isASCII(version)) {
      std::string codeText(asChars(code));
      const auto& table = azureusClients();
      auto it = table.find(codeText);
      // An unlisted code is still shown: "-XX1000-" becomes "Client XX 1.0.0" as long as the table
      // has no "XX".
      std::string name = it != table.end() ? it->second : "Client " + codeText;
      std::string versionText = formatAzureusVersion(asChars(version));
      return versionText.empty() ? name : name + " " + versionText;
    }
  }
  // Mainline ids look like "M7-9-2--", with the version in plain digits; the dash at index 2 means
  // a single character for the major number.
  if (peerID[0] == 'M' && peerID[2] == '-') return "BitTorrent Mainline";
  auto head = peerID.first(8);
  if (isASCII(head) && asChars(head).starts_with("exbc")) return "BitComet";
  return "BitTorrent Peer";
}

}  // namespace zarn
