#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

struct UPnPMappingResult {
  std::optional<std::string> externalIP;
  std::uint16_t externalPort = 0;
  std::string serviceType;
  // Where the mapping lives, for its removal.
  std::string controlURL;
  std::string gatewayHost;

  friend bool operator==(const UPnPMappingResult&, const UPnPMappingResult&) = default;
};

// Where the SSDP search goes; tests point these at their own gateway.
struct SSDPEndpoints {
  std::string group = "239.255.255.250";
  std::uint16_t port = 1900;
};

// Maps a TCP port on a UPnP Internet Gateway Device: SSDP search, device
// description, AddPortMapping, then GetExternalIPAddress. Stateless; never fails.
struct UPnPPortMapper {
  static constexpr std::string_view ssdpGroup = "239.255.255.250";
  static constexpr std::uint16_t ssdpPort = 1900;
  // Descriptions and SOAP replies are small; anything bigger is not a gateway's.
  static constexpr std::size_t maxBodyBytes = 256 * 1024;

  using Endpoints = SSDPEndpoints;

  struct ControlPoint {
    std::string controlURL;
    std::string serviceType;
    friend bool operator==(const ControlPoint&, const ControlPoint&) = default;
  };

  // A search answer: the description's location and the address that sent it.
  struct Discovery {
    std::string location;
    std::string responderIP;
  };

  static Task<std::optional<UPnPMappingResult>> requestTCPMapping(std::uint16_t internalPort,
                                                                  std::optional<std::string> localIPv4,
                                                                  std::int32_t timeoutMs, Endpoints endpoints = {});
  // DeletePortMapping on the control point that made `mapping`; true on a 2xx answer.
  static Task<bool> removeTCPMapping(UPnPMappingResult mapping);

  static std::string buildSearchRequest(std::string_view searchTarget, const Endpoints& endpoints = {});
  static std::optional<std::string> parseSSDPResponseLocation(std::string_view text);
  static std::optional<ControlPoint> parseIGDControlURL(std::string_view xml, const std::string& baseURL);
  static std::string buildAddPortMappingBody(std::string_view serviceType, std::string_view internalClient,
                                             std::uint16_t internalPort, std::uint16_t externalPort);
  static std::string buildDeletePortMappingBody(std::string_view serviceType, std::uint16_t externalPort);
  static std::string buildGetExternalIPAddressBody(std::string_view serviceType);
  static std::optional<std::string> parseExternalIPAddress(std::string_view body);
  // Host part of an absolute http URL, lower-cased; absent for anything else.
  static std::optional<std::string> httpHost(const std::string& url);

  // Blocking: sends both searches and waits up to timeoutMs for an answer whose
  // location lies on the answering host.
  static std::optional<Discovery> discoverIGDLocation(std::int32_t timeoutMs, const Endpoints& endpoints);
};

}  // namespace zarn
