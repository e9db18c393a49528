// The desktop tests' router: a veth link from the calling network namespace to a namespace
// of its own, the default route through it, and the NAT-PMP and UPnP responders of the
// engine's tests answering there. Prints "ready" once they answer and holds them until its
// standard input closes. Usage: gateway_responders [--silent-natpmp]
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/FakeNATPMPGateway.h"
#include "tests/support/FakeUPnPGateway.h"
#include "tests/support/NetnsSupport.h"

int main(int argc, char** argv) {
  using namespace zarn::test;
  const bool silentNATPMP = argc > 1 && std::strcmp(argv[1], "--silent-natpmp") == 0;
  VethGateway net;
  // NAT-PMP grants the next port up, so its mapping reads apart from the UPnP one.
  FakeNATPMPGateway natpmp(net.gateway, {.portOffset = 1, .silent = silentNATPMP});
  FakeUPnPGateway upnp(net.gateway, {});
  std::puts("ready");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::printf("natpmp %d upnp %d\n", natpmp.requests(), upnp.searches());
  return 0;
}
