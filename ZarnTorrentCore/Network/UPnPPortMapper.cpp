/*
 * Asks a UPnP gateway to forward a TCP port to this machine, and later to remove that forwarding.
 * requestTCPMapping settles the local address and hands the rest to the blocking pool: an SSDP
 * search finds the gateway, its XML description yields a control URL, and SOAP calls add the
 * mapping and ask for the external address. The host that answered the search is the anchor, and
 * the description, the control URL and the final URL of each exchange must all lie on it. The
 * result carries what removeTCPMapping needs, as nothing is remembered between calls. Failed
 * exchanges come back as nullopt or false.
 */
#include "ZarnTorrentCore/Network/UPnPPortMapper.h"

#include <arpa/inet.h>
#include "ZarnKit/Foundation/CurlLibrary.h"
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/TextViews.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Network/NetworkInterfaceMonitor.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"

namespace zarn {
namespace {

// A device answers only a search for something it offers, so discoverIGDLocation sends one request
// for each target and takes the first answer that passes its checks.
constexpr std::array<std::string_view, 2> kSearchTargets{
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
};

// The order is a preference: parseIGDControlURL tries the types in turn, so version 2 wins over
// version 1 wherever the two stand in the description.
constexpr std::array<std::string_view, 3> kServiceTypes{
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
};

constexpr std::string_view kEnvelopeLine =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// Applies to each exchange separately; mapping a port makes up to three of them after the search.
constexpr double kHTTPTimeoutSeconds = 4;

// Direct exchanges with the gateway through the core's HTTP client, bodies capped.
// Absent on any transport failure, or when the answer came from another host
// after a redirect.
std::optional<HTTPResponse> gatewayExchange(HTTPRequest request, const std::string& gatewayHost) {
  // Setting the cap here covers the description download and the SOAP calls alike.
  request.maxBodyBytes = UPnPPortMapper::maxBodyBytes;
  try {
    auto response = ProxiedHTTPClient::perform(std::move(request), std::nullopt, kHTTPTimeoutSeconds);
    // httpHost gives nullopt for a URL that is not plain http, and nullopt never equals an
    // optional holding a host, so such an answer is dropped as well.
    if (UPnPPortMapper::httpHost(response.url) != std::optional<std::string>(gatewayHost)) return std::nullopt;
    return response;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<HTTPResponse> soapExchange(const std::string& controlURL, const std::string& gatewayHost,
                                         std::string_view serviceType, std::string_view action,
                                         const std::string& body) {
  HTTPRequest request;
  request.url = controlURL;
  request.method = "POST";
  request.setHeader("Content-Type", "text/xml; charset=\"utf-8\"");
  // The header value is quoted and joins service type and action with "#". Both must agree with
  // the namespace and the element name in the body, so callers pass the same two values to the
  // body builder.
  request.setHeader("SOAPAction", "\"" + std::string(serviceType) + "#" + std::string(action) + "\"");
  request.body = body;
  return gatewayExchange(std::move(request), gatewayHost);
}

}  // namespace

std::string UPnPPortMapper::buildSearchRequest(std::string_view searchTarget, const Endpoints& endpoints) {
  std::string out;
  out += "M-SEARCH * HTTP/1.1\r\n";
  out += "HOST: " + endpoints.group + ":" + std::to_string(endpoints.port) + "\r\n";
  out += "MAN: \"ssdp:discover\"\r\n";
  // MX lets devices delay their answers by up to one second, so a search time-out shorter than
  // that can miss a gateway that is present.
  out += "MX: 1\r\n";
  out += "ST: " + std::string(searchTarget) + "\r\n";
  // The blank line ends the header block; without it the request is incomplete.
  out += "\r\n";
  return out;
}

std::optional<std::string> UPnPPortMapper::parseSSDPResponseLocation(std::string_view text) {
  std::size_t start = 0;
  // start moves past the line end on each pass, so the loop terminates; with text that ends in a
  // line break, the last pass sees an empty line. The gap between "\r" and "\n" is also an empty
  // line and is skipped below.
  while (start <= text.size()) {
    auto end = text.find_first_of("\r\n\v\f", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmedASCIIWhitespace(text.substr(start, end - start));
    start = end + 1;
    // "location:" has 9 characters; the length check also keeps the later substr(9) from throwing
    // on a shorter line.
    if (line.size() < 9) continue;
    if (!equalsIgnoringASCIICase(line.substr(0, 9), "location:")) continue;
    const std::string candidate(trimmedASCIIWhitespace(line.substr(9)));
    CurlURL url;
    // An empty or unparsable value does not end the search, so a later location line can still be
    // used.
    if (candidate.empty() || !url.set(CURLUPART_URL, candidate)) continue;
    if (auto full = url.get(CURLUPART_URL)) return full;
  }
  return std::nullopt;
}

// Gives the host in a form fit for comparison: lower case, and without the port, so a control URL
// on another port of the gateway still matches the address that answered the search.
std::optional<std::string> UPnPPortMapper::httpHost(const std::string& url) {
  CurlURL handle;
  if (!handle.set(CURLUPART_URL, url)) return std::nullopt;
  auto scheme = handle.get(CURLUPART_SCHEME);
  if (!scheme || *scheme != "http") return std::nullopt;
  auto host = handle.get(CURLUPART_HOST);
  if (!host) return std::nullopt;
  return asciiLowercased(*host);
}

std::optional<UPnPPortMapper::ControlPoint> UPnPPortMapper::parseIGDControlURL(std::string_view xml,
                                                                              const std::string& baseURL) {
  constexpr std::string_view kOpen = "<controlURL>";
  constexpr std::string_view kClose = "</controlURL>";
  // This is a text search and not an XML parse: it takes the first mention of the service type and
  // the next controlURL element after it. It relies on the type standing before the control URL
  // within a service, and on the tag being written exactly so, without prefix or attributes. A
  // type that leads to no usable URL gives way to the next one.
  for (std::string_view serviceType : kServiceTypes) {
    const auto at = xml.find(serviceType);
    if (at == std::string_view::npos) continue;
    const auto open = xml.find(kOpen, at + serviceType.size());
    if (open == std::string_view::npos) continue;
    const auto close = xml.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) continue;
    const std::string relative(trimmedASCIIWhitespace(xml.substr(open + kOpen.size(), close - open - kOpen.size())));
    CurlURL url;
    if (!url.set(CURLUPART_URL, baseURL)) continue;
    // Setting a URL on a handle that already holds one resolves it against the first. With a base
    // path of /desc/root.xml, "ctl" becomes /desc/ctl and "/ctl" stays /ctl. An empty element
    // leaves the base URL itself as the control URL.
    if (!relative.empty() && !url.set(CURLUPART_URL, relative)) continue;
    if (auto full = url.get(CURLUPART_URL)) return ControlPoint{*full, std::string(serviceType)};
  }
  return std::nullopt;
}

namespace {

// A SOAP request whose action element carries `arguments` (lines ending in "\n").
std::string soapActionBody(std::string_view serviceType, std::string_view action, const std::string& arguments) {
  std::string out;
  out += "<?xml version=\"1.0\"?>\n";
  out += std::string(kEnvelopeLine) + "\n";
  out += "<s:Body>\n";
  // The prefix u is bound to the service type, which is how the gateway knows whose action is
  // being called.
  out += "<u:" + std::string(action) + " xmlns:u=\"" + std::string(serviceType) + "\">\n";
  out += arguments;
  out += "</u:" + std::string(action) + ">\n";
  out += "</s:Body>\n";
  out += "</s:Envelope>";
  return out;
}

// The arguments naming one TCP mapping on any remote host.
std::string mappingKey(std::uint16_t externalPort) {
  // Adding and deleting share these arguments, because a gateway identifies a mapping by remote
  // host, external port and protocol. If the two differed, a delete would miss the mapping that
  // was added.
  return "<NewRemoteHost></NewRemoteHost>\n<NewExternalPort>" + std::to_string(externalPort) +
         "</NewExternalPort>\n<NewProtocol>TCP</NewProtocol>\n";
}

}  // namespace

std::string UPnPPortMapper::buildAddPortMappingBody(std::string_view serviceType, std::string_view internalClient,
                                                    std::uint16_t internalPort, std::uint16_t externalPort) {
  // The arguments follow the order in which the service defines them, with the shared key first.
  // The lease is in seconds, so the gateway drops the mapping after an hour unless it is requested
  // again.
  return soapActionBody(serviceType, "AddPortMapping",
                        mappingKey(externalPort) + "<NewInternalPort>" + std::to_string(internalPort) +
                            "</NewInternalPort>\n<NewInternalClient>" + std::string(internalClient) +
                            "</NewInternalClient>\n<NewEnabled>1</NewEnabled>\n"
                            "<NewPortMappingDescription>ZarnTorrent</NewPortMappingDescription>\n"
                            "<NewLeaseDuration>3600</NewLeaseDuration>\n");
}

std::string UPnPPortMapper::buildDeletePortMappingBody(std::string_view serviceType, std::uint16_t externalPort) {
  return soapActionBody(serviceType, "DeletePortMapping", mappingKey(externalPort));
}

std::string UPnPPortMapper::buildGetExternalIPAddressBody(std::string_view serviceType) {
  std::string out;
  out += "<?xml version=\"1.0\"?>\n";
  out += std::string(kEnvelopeLine) + "\n";
  out += "<s:Body>\n";
  out += "<u:GetExternalIPAddress xmlns:u=\"" + std::string(serviceType) + "\"/>\n";
  out += "</s:Body>\n";
  out += "</s:Envelope>";
  return out;
}

std::optional<std::string> UPnPPortMapper::parseExternalIPAddress(std::string_view body) {
  constexpr std::string_view kOpen = "<NewExternalIPAddress>";
  constexpr std::string_view kClose = "</NewExternalIPAddress>";
  const auto open = body.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = body.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  const auto value = trimmedASCIIWhitespace(body.substr(open + kOpen.size(), close - open - kOpen.size()));
  // An empty element counts as no address, so the caller sees nullopt instead of an empty string.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<UPnPPortMapper::Discovery> UPnPPortMapper::discoverIGDLocation(std::int32_t timeoutMs,
                                                                           const Endpoints& endpoints) {
  // The owner closes the socket on each return path below.
  const FileDescriptor owned(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!owned) return std::nullopt;
  const int sock = owned.get();
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(endpoints.port);
  // inet_pton takes only a dotted IPv4 address, so a host name as the group ends the search here.
  if (::inet_pton(AF_INET, endpoints.group.c_str(), &group.sin_addr) != 1) return std::nullopt;
  for (std::string_view target : kSearchTargets) {
    const std::string request = buildSearchRequest(target, endpoints);
    // A failed send is tolerated because the other search may still get through; if both fail, the
    // loop below simply runs out of time. The first send also gives the socket its local port, to
    // which the answers come back.
    [[maybe_unused]] auto sent =
        ::sendto(sock, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  }
  std::array<char, 4096> buffer;
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waiter{sock, POLLIN, 0};
    // Waits in slices of at most 300 ms: with 1000 ms left it waits 300, with 120 left it waits
    // 120. A time-out and a poll error both go back to the deadline check.
    if (::poll(&waiter, 1, static_cast<int>(std::min<long long>(left, 300))) <= 0) continue;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t n = ::recvfrom(sock, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                                 &senderLength);
    // From here on, an unsuitable datagram is skipped and does not end the search, so a stray
    // answer cannot hide the gateway's own.
    if (n <= 0 || sender.sin_family != AF_INET) continue;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    if (!isValidUTF8(text)) continue;
    auto location = parseSSDPResponseLocation(text);
    if (!location) continue;
    char senderText[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sender.sin_addr, senderText, sizeof senderText) == nullptr) continue;
    // Only the answering host may serve the description: a reply must not send us
    // to some other machine or service.
    if (httpHost(*location) != std::optional<std::string>(senderText)) continue;
    return Discovery{*location, senderText};
  }
}

namespace {

std::optional<UPnPMappingResult> mapBlocking(std::uint16_t internalPort, const std::string& internalClient,
                                           std::int32_t timeoutMs, const SSDPEndpoints& endpoints) {
  // timeoutMs limits only the search; the HTTP exchanges that follow have their own time-out.
  auto discovery = UPnPPortMapper::discoverIGDLocation(timeoutMs, endpoints);
  if (!discovery) return std::nullopt;
  HTTPRequest get;
  get.url = discovery->location;
  auto description = gatewayExchange(std::move(get), discovery->responderIP);
  if (!description) return std::nullopt;
  const std::string descriptionText(asChars(description->body));
  if (!isValidUTF8(descriptionText)) return std::nullopt;
  auto control = UPnPPortMapper::parseIGDControlURL(descriptionText, discovery->location);
  if (!control) return std::nullopt;
  // The control URL comes from the description; it may only point back at the gateway.
  if (UPnPPortMapper::httpHost(control->controlURL) != std::optional<std::string>(discovery->responderIP)) {
    return std::nullopt;
  }
  // The same number is passed as internal and external port, and the result reports it as the
  // external one.
  const auto added = soapExchange(
      control->controlURL, discovery->responderIP, control->serviceType, "AddPortMapping",
      UPnPPortMapper::buildAddPortMappingBody(control->serviceType, internalClient, internalPort, internalPort));
  if (!added || added->statusCode < 200 || added->statusCode > 299) return std::nullopt;
  // From here the mapping exists, so a failure to learn the external address only leaves
  // externalIP empty. Returning nullopt instead would lose the control URL needed to remove the
  // mapping. The status is not looked at either: a reply without the address element gives no
  // address.
  std::optional<std::string> externalIP;
  if (auto reply = soapExchange(control->controlURL, discovery->responderIP, control->serviceType,
                                "GetExternalIPAddress",
                                UPnPPortMapper::buildGetExternalIPAddressBody(control->serviceType))) {
    const std::string replyText(asChars(reply->body));
    if (isValidUTF8(replyText)) externalIP = UPnPPortMapper::parseExternalIPAddress(replyText);
  }
  return UPnPMappingResult{externalIP, internalPort, control->serviceType, control->controlURL, discovery->responderIP};
}

// Made outside the coroutine: g++ 12 mis-copies strings that a lambda inside a
// coroutine captures from the coroutine's frame.
auto mappingJob(std::uint16_t internalPort, const std::string& internalClient, std::int32_t timeoutMs,
                const SSDPEndpoints& endpoints) {
  // The capture copies the values behind the reference parameters, so the job does not depend on
  // the caller's objects when it runs on the pool.
  return [=] { return mapBlocking(internalPort, internalClient, timeoutMs, endpoints); };
}

}  // namespace

Task<std::optional<UPnPMappingResult>> UPnPPortMapper::requestTCPMapping(std::uint16_t internalPort,
                                                                         std::optional<std::string> localIPv4,
                                                                         std::int32_t timeoutMs,
                                                                         Endpoints endpoints) {
  // Port 0 names no real listener, so there is nothing to map.
  if (internalPort == 0) co_return std::nullopt;
  std::string internalClient;
  if (localIPv4) {
    internalClient = *localIPv4;
  } else {
    // The gateway forwards to an address on its own network, which a VPN address is not, so the
    // first interface that is not a VPN supplies it. An address passed by the caller is used
    // without this search.
    for (const auto& info : NetworkInterfaceMonitor::activeInterfaces()) {
      if (!info.isVPN) {
        internalClient = info.ipv4Address;
        break;
      }
    }
    if (internalClient.empty()) co_return std::nullopt;
  }
  co_return co_await runBlocking(mappingJob(internalPort, internalClient, timeoutMs, endpoints));
}

namespace {

bool removeBlocking(const UPnPMappingResult& mapping) {
  // Only a control point on the gateway that made the mapping is asked.
  if (mapping.controlURL.empty() ||
      UPnPPortMapper::httpHost(mapping.controlURL) != std::optional<std::string>(mapping.gatewayHost)) {
    // A default-constructed result ends here as well, without any network traffic.
    return false;
  }
  auto reply = soapExchange(mapping.controlURL, mapping.gatewayHost, mapping.serviceType, "DeletePortMapping",
                            UPnPPortMapper::buildDeletePortMappingBody(mapping.serviceType, mapping.externalPort));
  // false covers both a refusal and no answer, so it does not tell whether the mapping is still
  // there.
  return reply && reply->statusCode >= 200 && reply->statusCode <= 299;
}

// Built outside the coroutine for the same reason as mappingJob; the job holds its own copy of the
// mapping.
auto removalJob(const UPnPMappingResult& mapping) {
  return [=] { return removeBlocking(mapping); };
}

}  // namespace

Task<bool> UPnPPortMapper::removeTCPMapping(UPnPMappingResult mapping) {
  co_return co_await runBlocking(removalJob(mapping));
}

}  // namespace zarn
