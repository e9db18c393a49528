#pragma once

#include <array>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {

// The digests of two texts. On a processor with SHA extensions the two are computed
// interleaved, about half again as fast as one after the other: each round waits on
// the last, and the other text's rounds fill that wait.
std::array<SHA1Digest, 2> sha1Pair(ByteView first, ByteView second);

}  // namespace zarn
