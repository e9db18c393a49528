/*
 * Runs the UPnP text parsers on one input and passes the URLs they extract on to httpHost, so
 * values chosen by the sender are parsed a second time.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZarnTorrentCore/Network/UPnPPortMapper.h"

// SSDP answers, device descriptions and SOAP replies from whoever is on the link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto location = zarn::UPnPPortMapper::parseSSDPResponseLocation(text)) {
    (void)zarn::UPnPPortMapper::httpHost(*location);
    (void)zarn::UPnPPortMapper::parseIGDControlURL(text, *location);
  }
  // A fixed base URL lets the description parser run even when the text holds no SSDP location.
  if (auto control = zarn::UPnPPortMapper::parseIGDControlURL(text, "http://192.168.1.1:5000/rootDesc.xml")) {
    (void)zarn::UPnPPortMapper::httpHost(control->controlURL);
  }
  (void)zarn::UPnPPortMapper::parseExternalIPAddress(text);
  return 0;
}
