#pragma once

#include <cstddef>

namespace zarn {

// Maps the whole pages inside [data, data + size) for writing in one call, where the
// first writes would fault them in one at a time: page faults are dear, most of all in a
// virtual machine. Best effort: without the call (an older kernel) the writes map them.
void mapPagesForWriting(void* data, std::size_t size);

}  // namespace zarn
