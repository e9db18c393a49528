/*
 * Hands the same bytes to three NATPortMapper parsers in turn and drops their results, so what a
 * run tests is that each parser returns on arbitrary input.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZarnTorrentCore/Network/NATPortMapper.h"

// Gateway replies and the kernel route table text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zarn::ByteView bytes(data, size);
  (void)zarn::NATPortMapper::parseMappingResponse(bytes);
  (void)zarn::NATPortMapper::parseExternalAddressResponse(bytes);
  (void)zarn::NATPortMapper::parseDefaultGateway(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
