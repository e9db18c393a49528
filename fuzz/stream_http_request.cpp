// Request headers of the loopback stream server, as a client may send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarn::LocalMediaStreamServer;
  static const std::string token = "0123456789abcdef0123456789abcdef";
  // The server never hands the parser more than it reads.
  if (size > LocalMediaStreamServer::kMaxRequestHeaderBytes) size = LocalMediaStreamServer::kMaxRequestHeaderBytes;
  auto request = LocalMediaStreamServer::parseRequestHeader({data, size}, token);
  if (request.range) {
    for (std::int64_t total : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1000}, INT64_MAX}) {
      auto range = LocalMediaStreamServer::parseByteRange(*request.range, total);
      if (range && (range->start < 0 || range->end < range->start || range->end >= total)) __builtin_trap();
    }
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)LocalMediaStreamServer::mimeType(text);
  return 0;
}
