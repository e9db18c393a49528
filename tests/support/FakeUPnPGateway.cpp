/*
 * Plays a UPnP internet gateway: it answers SSDP searches over UDP and serves a device description
 * and SOAP port-mapping calls over HTTP. A client follows the Location of the search reply to the
 * description, finds a control URL there and posts its actions. One thread serves both sockets in
 * turn, so a slow HTTP client delays everything else. The gateway remembers a single mapping,
 * which later SOAP calls read or clear. Requests are logged under a mutex for the test to inspect.
 */
#include "tests/support/FakeUPnPGateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace zarn::test {
namespace {

// Returns the text between the first opening tag and the next closing tag, or an empty string if
// either is missing. It matches plain text, so a tag with attributes or a prefix is not found.
std::string element(const std::string& body, const std::string& name) {
  const auto open = body.find("<" + name + ">");
  if (open == std::string::npos) return {};
  // The 2 covers the angle brackets around the name.
  const auto start = open + name.size() + 2;
  const auto close = body.find("</" + name + ">", start);
  return close == std::string::npos ? std::string{} : body.substr(start, close - start);
}

std::string envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

// Wraps a UPnP error code in a SOAP fault; the HTTP status is set separately by the caller.
std::string fault(int code, const std::string& text) {
  return envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
      "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      std::to_string(code) + "</errorCode><errorDescription>" + text +
      "</errorDescription></UPnPError></detail></s:Fault>");
}

}  // namespace

std::string FakeUPnPGateway::defaultDescription() {
  auto service = [](const std::string& type, const std::string& id, const std::string& control) {
    return "<service><serviceType>" + type + "</serviceType><serviceId>" + id + "</serviceId><controlURL>" +
           control + "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service>";
  };
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<friendlyName>Test gateway</friendlyName><UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<UDN>uuid:00000000-0000-0000-0000-000000000002</UDN>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<UDN>uuid:00000000-0000-0000-0000-000000000003</UDN><serviceList>" +
         service("urn:schemas-upnp-org:service:WANIPConnection:1", "urn:upnp-org:serviceId:WANIPConn1",
                 "/ctl/IP1") +
         service("urn:schemas-upnp-org:service:WANIPConnection:2", "urn:upnp-org:serviceId:WANIPConn2",
                 "\n   /ctl/IP2  \n") +
         "</serviceList></device></deviceList></device></deviceList></device></root>\n";
}

FakeUPnPGateway::FakeUPnPGateway(NetnsThread& ns, Script script) : script_(std::move(script)) {
  // Both sockets are created on the namespace thread and stay in its namespace, so serve() can use
  // them from a thread outside it.
  ns.run([&] {
    ssdp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    ::setsockopt(ssdp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(1900);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(ssdp_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ADD_FAILURE() << "bind 1900";
    // Searches are sent to a multicast group, and binding the port alone does not subscribe to it.
    // The membership names the interface address on which to join.
    ip_mreq membership{};
    ::inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    ::inet_pton(AF_INET, "10.77.0.1", &membership.imr_interface);
    if (::setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
      ADD_FAILURE() << "join SSDP group";
    }
    http_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(http_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Reuses the SSDP address structure with a new port and one specific address, so HTTP does not
    // listen on the others.
    local.sin_port = htons(5000);
    ::inet_pton(AF_INET, "10.77.0.1", &local.sin_addr);
    if (::bind(http_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(http_, 16) != 0) {
      ADD_FAILURE() << "listen 5000";
    }
  });
  // Started last, when both descriptors have been assigned, because serve() polls them without
  // further checks.
  thread_ = std::thread([this] { serve(); });
}

FakeUPnPGateway::~FakeUPnPGateway() {
  stop_ = true;
  // The thread must be done with both sockets before they are closed.
  thread_.join();
  ::close(ssdp_);
  ::close(http_);
}

std::vector<FakeUPnPGateway::Request> FakeUPnPGateway::requests() {
  std::lock_guard guard(mutex_);
  return requests_;
}

void FakeUPnPGateway::serve() {
  while (!stop_) {
    std::array<pollfd, 2> fds{pollfd{ssdp_, POLLIN, 0}, pollfd{http_, POLLIN, 0}};
    // Wakes at least every 50 ms to check stop_; a timeout or a poll error just goes round again.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) answerSearch();
    if (fds[1].revents & POLLIN) {
      const int client = ::accept(http_, nullptr, nullptr);
      if (client >= 0) {
        // The connection is answered completely before the next poll, and it is closed here even
        // when answerHTTP() gives up early.
        answerHTTP(client);
        ::close(client);
      }
    }
  }
}

void FakeUPnPGateway::answerSearch() {
  std::array<char, 2048> buffer;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = ::recvfrom(ssdp_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0) return;
  const std::string request(buffer.data(), static_cast<std::size_t>(n));
  // Other SSDP traffic, such as NOTIFY, is dropped without being counted. The search target is not
  // examined, so every search gets the same gateway reply.
  if (request.rfind("M-SEARCH", 0) != 0) return;
  ++searches_;
  const std::string reply =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "USN: uuid:00000000-0000-0000-0000-000000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
      "EXT:\r\nSERVER: Test/1.0 UPnP/1.1 Gateway/1.0\r\nLocation: " +
      script_.location + "\r\n\r\n";
  ::sendto(ssdp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
}

// Picks the SOAP answer by action name and sets the HTTP status to go with it. The mapping counts
// as present while mappedClient_ is not empty.
std::string FakeUPnPGateway::soapReply(const Request& request, int& status) {
  const auto hash = request.soapAction.find('#');
  // The header value still has its quotes. For "svc#Act" with quotes the length is 9 and the hash
  // is at 4, so 9 - 4 - 2 = 3 characters give Act, and the service is the 3 characters from index
  // 1.
  const std::string action =
      hash == std::string::npos ? std::string{} : request.soapAction.substr(hash + 1, request.soapAction.size() - hash - 2);
  const std::string service = hash == std::string::npos ? std::string{} : request.soapAction.substr(1, hash - 1);
  status = 200;
  if (action == "AddPortMapping") {
    // A scripted refusal sends the same fault 718 whatever the status, and leaves an earlier
    // mapping in place.
    if (script_.addPortMappingStatus != 200) {
      status = script_.addPortMappingStatus;
      return fault(718, "ConflictInMappingEntry");
    }
    // A second successful call overwrites the first, whatever external port or protocol it names.
    mappedClient_ = element(request.body, "NewInternalClient");
    mappedPort_ = element(request.body, "NewInternalPort");
    return envelope("<u:AddPortMappingResponse xmlns:u=\"" + service + "\"/>");
  }
  // With no mapping held, this falls through to the fault at the end, as does the lookup of a
  // specific entry.
  if (action == "DeletePortMapping" && !mappedClient_.empty()) {
    mappedClient_.clear();
    mappedPort_.clear();
    return envelope("<u:DeletePortMappingResponse xmlns:u=\"" + service + "\"/>");
  }
  if (action == "GetExternalIPAddress") {
    return envelope("<u:GetExternalIPAddressResponse xmlns:u=\"" + service + "\"><NewExternalIPAddress>" +
                    script_.externalIPElement + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>");
  }
  if (action == "GetSpecificPortMappingEntry" && !mappedClient_.empty()) {
    return envelope("<u:GetSpecificPortMappingEntryResponse xmlns:u=\"" + service + "\"><NewInternalPort>" +
                    mappedPort_ + "</NewInternalPort><NewInternalClient>" + mappedClient_ +
                    "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>test"
                    "</NewPortMappingDescription><NewLeaseDuration>3600</NewLeaseDuration>"
                    "</u:GetSpecificPortMappingEntryResponse>");
  }
  // Reached by unknown actions, by a missing or malformed action header, and by calls that need a
  // mapping when there is none.
  status = 500;
  return fault(401, "Invalid Action");
}

void FakeUPnPGateway::answerHTTP(int client) {
  std::string data;
  std::array<char, 8192> buffer;
  std::size_t headerEnd = std::string::npos;
  std::size_t contentLength = 0;
  while (true) {
    pollfd waiter{client, POLLIN, 0};
    // Each wait for more data is limited to 2 seconds. A client that stalls or closes early gets
    // no reply and is not logged.
    if (::poll(&waiter, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
    data.append(buffer.data(), static_cast<std::size_t>(n));
    // The headers are parsed once, when the blank line first shows up; later rounds only wait for
    // the body.
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      // Header names are case-insensitive, so the search runs on a lower-case copy.
      std::string lower = data.substr(0, headerEnd);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto at = lower.find("content-length:");
      // The name with its colon is 15 characters, and stoul skips the space after it.
      if (at != std::string::npos) contentLength = std::stoul(lower.substr(at + 15));
    }
    // The 4 is the blank-line separator. With headers ending at 100 and a length of 20, reading
    // stops at 124 bytes; without a length header it stops right after the separator.
    if (data.size() >= headerEnd + 4 + contentLength) break;
  }
  Request request;
  const auto firstSpace = data.find(' ');
  const auto secondSpace = data.find(' ', firstSpace + 1);
  request.method = data.substr(0, firstSpace);
  // In "GET /x HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from index 4.
  request.path = data.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string headers = data.substr(0, headerEnd);
  std::string lowerHeaders = headers;
  std::transform(lowerHeaders.begin(), lowerHeaders.end(), lowerHeaders.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // Lower-casing keeps every position, so the offset found here also fits the original headers,
  // from which the value is taken with its case intact.
  if (const auto at = lowerHeaders.find("\r\nsoapaction:"); at != std::string::npos) {
    // Starting 2 further on skips the line break that was part of the match. If this is the last
    // header, the search finds nothing and the value runs to the end.
    const auto end = headers.find("\r\n", at + 2);
    std::string value = headers.substr(at + 13, end - at - 13);
    value.erase(0, value.find_first_not_of(' '));
    request.soapAction = value;
  }
  request.body = data.substr(headerEnd + 4, contentLength);

  int status = 404;
  std::string body;
  {
    // Logged before the reply is sent, so a test that has received an answer also finds its
    // request in the log.
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
  }
  // Seven is the length of the http scheme prefix with its slashes, so the search finds the slash
  // that opens the path.
  const std::string descriptionPath = script_.location.substr(script_.location.find('/', 7));
  if (request.method == "GET" && request.path == descriptionPath) {
    status = 200;
    body = script_.description;
  } else if (request.method == "POST") {
    // The path is not checked for POST, so the action header alone decides the answer.
    body = soapReply(request, status);
  }
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                            "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  // One send may take only part of the reply, so the loop continues from the count already sent.
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // end the test process.
  while (sent < reply.size()) {
    const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace zarn::test
