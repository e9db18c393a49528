#pragma once

#include <map>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// Our own peer id and the names of remote clients from theirs.
class PeerClientIdentifier {
 public:
  // "-ZN" + four version characters + "-" + 12 random letters and digits (20 bytes).
  static Bytes makeZarnPeerID(std::string_view versionDigits);
  // A display name such as "qBittorrent 4.6.2"; "Unknown" for an id that is not 20 bytes.
  static std::string identify(ByteView peerID);
  // Two-letter Azureus-style client codes (case-sensitive) and their names.
  static const std::map<std::string, std::string>& azureusClients();
};

}  // namespace zarn
