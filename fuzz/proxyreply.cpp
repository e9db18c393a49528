// Replies of SOCKS5 and HTTP CONNECT proxies, step by step as the tunnel reads them.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Wire/ProxyTunnelTransport.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  using T = ProxyTunnelTransport;
  ByteView input(data, size);
  // The HTTP and SOCKS5 checks have their own try blocks, so a refused CONNECT reply does not keep
  // the SOCKS5 steps from running.
  try {
    T::checkHTTPConnectReply(input.first(std::min<std::size_t>(size, 8192)));
  } catch (const TorrentError&) {
  }
  try {
    // The SOCKS5 steps use 2 + 2 + 4 bytes; shorter input would make the subspans run past the
    // end.
    if (size < 8) return 0;
    T::checkSOCKS5MethodReply(input.first(2), (data[0] & 0x80) != 0);
    T::checkSOCKS5AuthReply(input.subspan(2, 2));
    auto remainder = T::checkSOCKS5ConnectReply(input.subspan(4, 4));
    // Bytes still to read: an IPv4 address with port is 4 + 2 = 6, an IPv6 one 16 + 2 = 18.
    if (remainder != 0 && remainder != 6 && remainder != 18) std::abort();
  } catch (const TorrentError&) {
  }
  return 0;
}
