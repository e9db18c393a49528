/*
 * Checks how a TCP port is mapped on a router over UPnP, first step by step and then end to end.
 * The string tests feed fixed text to the static builders and parsers and compare whole results,
 * with no network. The gateway tests set up a private network with a scripted fake router and
 * follow the same steps live: search, fetch the description, add the mapping, ask for the external
 * address. The router's request log shows how far an attempt got. A successful result carries what
 * the later removal needs.
 */
#include "ZarnTorrentCore/Network/UPnPPortMapper.h"

#include <gtest/gtest.h>

#include "tests/support/FakeUPnPGateway.h"
#include "tests/support/NetnsSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// These strings turn up in four roles that have to agree byte for byte: search target, serviceType
// in the description, xmlns:u in the SOAP body, and the part before # in the SOAPAction header.
constexpr const char* kIP1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kIP2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
constexpr const char* kPPP = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// Whole requests are compared because SSDP is line based: lines end in CRLF and an empty line
// closes the request. Between the two calls just the ST line differs.
TEST(UPnPPortMapper, SearchRequestBytes) {
  EXPECT_EQ(UPnPPortMapper::buildSearchRequest("urn:schemas-upnp-org:device:InternetGatewayDevice:1"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
  EXPECT_EQ(UPnPPortMapper::buildSearchRequest(kIP1),
            std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                        "ST: ") + kIP1 + "\r\n\r\n");
}

// The header name is matched without regard to case, lines may end in CRLF or a bare LF, and
// blanks around the value go. A Location that is not a URL is passed over and the search goes on,
// so the fifth reply yields its second Location. That reply has no status line either, and the
// parser does not ask for one.
TEST(UPnPPortMapper, SSDPLocation) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<std::string> location;
  };
  const Case cases[] = {
      {"Location", "HTTP/1.1 200 OK\r\nLocation: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"LOCATION", "HTTP/1.1 200 OK\r\nST: x\r\nLOCATION:http://192.168.1.1/d.xml\r\n\r\n", "http://192.168.1.1/d.xml"},
      {"location, LF only, padded", "HTTP/1.1 200 OK\nlocation:    http://10.0.0.1:80/x   \n",
       "http://10.0.0.1:80/x"},
      {"no location", "HTTP/1.1 200 OK\r\nST: x\r\nUSN: y\r\n\r\n", std::nullopt},
      {"not a URL, then a URL", "Location: not a url\r\nLocation: http://10.0.0.2/y\r\n", "http://10.0.0.2/y"},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UPnPPortMapper::parseSSDPResponseLocation(c.reply), c.location) << c.what;
}

// A bare path is joined to the scheme, host and port of the URL the description came from. An
// absolute control URL keeps its own port, here 49000 rather than 5000.
TEST(UPnPPortMapper, ControlURLFromDescription) {
  const std::string base = "http://192.168.1.1:5000/rootDesc.xml";
  auto svc = [](const char* type, const char* control) {
    return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
  };
  struct Case {
    const char* what;
    std::string xml;
    std::optional<UPnPPortMapper::ControlPoint> expected;
  };
  // In the first case version 1 comes first in the text and version 2 still wins, so the choice
  // goes by service type, not position. In the fourth the controlURL element is never closed,
  // which counts as having none; a known service type alone gives no result.
  const Case cases[] = {
      {"IP:2 preferred whatever the order", svc(kIP1, "/ctl/one") + svc(kIP2, "/ctl/two"),
       UPnPPortMapper::ControlPoint{"http://192.168.1.1:5000/ctl/two", kIP2}},
      {"bare path takes the description's host and port", svc(kIP1, " /ctl/IPConn\n"),
       UPnPPortMapper::ControlPoint{"http://192.168.1.1:5000/ctl/IPConn", kIP1}},
      {"absolute URL unchanged", svc(kPPP, "http://192.168.1.1:49000/upnp/control/WANPPPConn1"),
       UPnPPortMapper::ControlPoint{"http://192.168.1.1:49000/upnp/control/WANPPPConn1", kPPP}},
      {"service without control URL falls through", "<serviceType>" + std::string(kIP2) + "</serviceType>" +
                                                        "<controlURL>/late",
       std::nullopt},
      {"nothing known", svc("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UPnPPortMapper::parseIGDControlURL(c.xml, base), c.expected) << c.what;
}

// The bodies are compared whole, so a change to element order, line breaks or the lease of 3600
// shows up here.
TEST(UPnPPortMapper, SOAPBodies) {
  EXPECT_EQ(UPnPPortMapper::buildAddPortMappingBody(kIP1, "192.168.1.20", 51413, 51413),
            "<?xml version=\"1.0\"?>\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "<s:Body>\n"
            "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\n"
            "<NewRemoteHost></NewRemoteHost>\n"
            "<NewExternalPort>51413</NewExternalPort>\n"
            "<NewProtocol>TCP</NewProtocol>\n"
            "<NewInternalPort>51413</NewInternalPort>\n"
            "<NewInternalClient>192.168.1.20</NewInternalClient>\n"
            "<NewEnabled>1</NewEnabled>\n"
            "<NewPortMappingDescription>ZarnTorrent</NewPortMappingDescription>\n"
            "<NewLeaseDuration>3600</NewLeaseDuration>\n"
            "</u:AddPortMapping>\n"
            "</s:Body>\n"
            "</s:Envelope>");
  // Deletion names a mapping by remote host, external port and protocol, so those three have to
  // match what the add body sent; the internal client and port play no part.
  EXPECT_EQ(UPnPPortMapper::buildDeletePortMappingBody(kIP1, 6881),
            "<?xml version=\"1.0\"?>\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "<s:Body>\n"
            "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\n"
            "<NewRemoteHost></NewRemoteHost>\n"
            "<NewExternalPort>6881</NewExternalPort>\n"
            "<NewProtocol>TCP</NewProtocol>\n"
            "</u:DeletePortMapping>\n"
            "</s:Body>\n"
            "</s:Envelope>");
  EXPECT_EQ(UPnPPortMapper::buildGetExternalIPAddressBody(kIP2),
            "<?xml version=\"1.0\"?>\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "<s:Body>\n"
            "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:2\"/>\n"
            "</s:Body>\n"
            "</s:Envelope>");
}

// Blanks around the address are trimmed. An empty element and one that is never closed both give
// no value, so a reply cut short does not pass for an address. Of the four URLs tried, just the
// absolute http one has a host, returned without its port.
TEST(UPnPPortMapper, ExternalAddressAndHosts) {
  EXPECT_EQ(UPnPPortMapper::parseExternalIPAddress("<NewExternalIPAddress>  203.0.113.5 </NewExternalIPAddress>"),
            "203.0.113.5");
  EXPECT_FALSE(UPnPPortMapper::parseExternalIPAddress("<NewExternalIPAddress></NewExternalIPAddress>"));
  EXPECT_FALSE(UPnPPortMapper::parseExternalIPAddress("<NewExternalIPAddress>1.2.3.4"));
  EXPECT_EQ(UPnPPortMapper::httpHost("http://10.0.0.1:5000/x"), "10.0.0.1");
  EXPECT_FALSE(UPnPPortMapper::httpHost("https://10.0.0.1/x"));
  EXPECT_FALSE(UPnPPortMapper::httpHost("file:///etc/passwd"));
  EXPECT_FALSE(UPnPPortMapper::httpHost("/relative"));
}

// Port 0 gives no mapping even when a local address is supplied. Without an address the mapper has
// to find one itself.
TEST(UPnPPortMapper, NothingToMapWithoutPortOrOrdinaryInterface) {
  EXPECT_FALSE(test::runAwaitable(UPnPPortMapper::requestTCPMapping(0, "10.0.0.2", 100)));
  test::NetnsThread ns;
  ns.run([] {
    // wg0 is really one end of a veth pair, brought up and given an IPv4 address, so it is the
    // name that sets it apart from an ordinary link. The request has to run inside ns.run too,
    // since this interface exists nowhere else.
    test::sh("ip link add wg0 type veth peer name xwg0 && ip addr add 10.9.0.2/24 dev wg0 && ip link set xwg0 up && "
             "ip link set wg0 up");
    EXPECT_FALSE(test::runAwaitable(UPnPPortMapper::requestTCPMapping(51413, std::nullopt, 100)));
  });
}

using test::FakeUPnPGateway;

TEST(UPnPPortMapperGateway, MapsThroughDiscoveredGateway) {
  // Has to come before VethGateway, so that the interfaces are created in the private namespace
  // and not in the host's.
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  FakeUPnPGateway gateway(net.gateway, {});
  auto result = test::runAwaitable(UPnPPortMapper::requestTCPMapping(51413, std::nullopt, 1600));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (UPnPMappingResult{"203.0.113.5", 51413, kIP2, "http://10.77.0.1:5000/ctl/IP2", "10.77.0.1"}));
  const auto requests = gateway.requests();
  // Asserted rather than expected, because the indexing below would run past the end of a shorter
  // log.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/rootDesc.xml");
  EXPECT_EQ(requests[1].path, "/ctl/IP2");
  EXPECT_EQ(requests[1].soapAction, std::string("\"") + kIP2 + "#AddPortMapping\"");
  // No local address was passed in, so the mapper worked out the one in this body itself.
  EXPECT_EQ(requests[1].body, UPnPPortMapper::buildAddPortMappingBody(kIP2, "10.77.0.2", 51413, 51413));
  EXPECT_EQ(requests[2].soapAction, std::string("\"") + kIP2 + "#GetExternalIPAddress\"");
  // Searches are counted apart from the HTTP requests, which is why these two are not among the
  // three entries above.
  EXPECT_EQ(gateway.searches(), 2);

  // The mapping is removed where it was made.
  EXPECT_TRUE(test::runAwaitable(UPnPPortMapper::removeTCPMapping(*result)));
  // The log keeps growing. One more entry, and not two, means that removal did not fetch the
  // description again: service type, control URL and port all come from the result.
  auto after = gateway.requests();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3].path, "/ctl/IP2");
  EXPECT_EQ(after[3].soapAction, std::string("\"") + kIP2 + "#DeletePortMapping\"");
  EXPECT_EQ(after[3].body, UPnPPortMapper::buildDeletePortMappingBody(kIP2, 51413));
  // A control URL on some other host than the gateway that answered is never asked.
  auto elsewhere = *result;
  elsewhere.controlURL = "http://10.77.0.9:5000/ctl/IP2";
  EXPECT_FALSE(test::runAwaitable(UPnPPortMapper::removeTCPMapping(elsewhere)));
  EXPECT_FALSE(test::runAwaitable(UPnPPortMapper::removeTCPMapping(UPnPMappingResult{})));
  // Still four: neither the result with the altered control URL nor the empty one led to a request
  // at the router.
  EXPECT_EQ(gateway.requests().size(), 4u);
}

// Tests the fake router rather than the mapper. If both shared one wrong idea of the protocol, the
// other tests would still pass, so a separate client has to get along with it as well.
TEST(UPnPPortMapperGateway, IndependentClientAcceptsTheGateway) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  if (!test::haveProgram("upnpc")) GTEST_SKIP() << "upnpc not installed";
  test::VethGateway net;
  FakeUPnPGateway gateway(net.gateway, {});
  std::string output;
  // The -u option hands over the description URL and so skips discovery, which limits this step to
  // the description and the SOAP calls.
  EXPECT_EQ(test::shOutput("upnpc -u http://10.77.0.1:5000/rootDesc.xml -a 10.77.0.2 6881 6881 TCP 3600", output), 0);
  EXPECT_NE(output.find("ExternalIPAddress =   203.0.113.5"), std::string::npos) << output;
  EXPECT_NE(output.find("is redirected to internal 10.77.0.2:6881"), std::string::npos) << output;
  // Its own SSDP discovery finds the gateway's description too.
  test::shOutput("upnpc -m zv0 -s", output);
  EXPECT_NE(output.find("desc: http://10.77.0.1:5000/rootDesc.xml"), std::string::npos) << output;
}

TEST(UPnPPortMapperGateway, FailsCleanly) {
  ZARN_RUN_IN_PRIVATE_NETNS();
  test::VethGateway net;
  struct Case {
    const char* what;
    FakeUPnPGateway::Script script;
    // Requests the router should have logged when the mapper gives up: 0 if it stops at the search
    // reply, 1 after the description, 2 after a refused AddPortMapping.
    std::size_t expectedRequests;
  };
  FakeUPnPGateway::Script faultScript;
  faultScript.addPortMappingStatus = 500;
  FakeUPnPGateway::Script elsewhere;
  elsewhere.location = "http://10.77.0.9:5000/rootDesc.xml";
  FakeUPnPGateway::Script foreignControl;
  foreignControl.description =
      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>http://10.77.0.9:5000/ctl</controlURL>";
  FakeUPnPGateway::Script huge;
  // A usable description followed by 300 * 1024 = 307200 blanks, so that size is the one reason to
  // refuse it.
  huge.description = FakeUPnPGateway::defaultDescription() + std::string(300 * 1024, ' ');
  FakeUPnPGateway::Script unknown;
  unknown.description = "<root><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType></root>";
  const Case cases[] = {
      {"SOAP fault: no address request follows", faultScript, 2},
      {"description on another host is never fetched", elsewhere, 0},
      {"control URL on another host is never called", foreignControl, 1},
      {"description over the size cap", huge, 1},
      {"no known service", unknown, 1},
  };
  for (const auto& c : cases) {
    // A new router per script, so the log starts empty and counts do not add up across cases.
    FakeUPnPGateway gateway(net.gateway, c.script);
    EXPECT_FALSE(test::runAwaitable(UPnPPortMapper::requestTCPMapping(51413, "10.77.0.2", 600))) << c.what;
    EXPECT_EQ(gateway.requests().size(), c.expectedRequests) << c.what;
  }
  {
    // A missing external address does not undo the mapping: the result is there and just
    // externalIP is unset, so callers have to check that field on its own.
    FakeUPnPGateway::Script emptyAddress;
    emptyAddress.externalIPElement = "";
    FakeUPnPGateway gateway(net.gateway, emptyAddress);
    auto result = test::runAwaitable(UPnPPortMapper::requestTCPMapping(51413, "10.77.0.2", 1600));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->externalIP);
  }
}

}  // namespace
}  // namespace zarn
