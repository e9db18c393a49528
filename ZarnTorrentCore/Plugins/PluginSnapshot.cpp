/*
 * Gives fixed words for states without a message, otherwise the stored message.
 */
#include "ZarnTorrentCore/Plugins/PluginSnapshot.h"

namespace zarn {

std::string PluginHealthState::statusText() const {
  switch (kind_) {
    case Kind::disabled: return "Off";
    case Kind::idle: return "Ready";
    default: return message_;
  }
}

}  // namespace zarn
