#pragma once

#include <asio/strand.hpp>

#include "ZarnKit/Runtime/Task.h"

namespace zarn {

using Strand = asio::strand<Executor>;

}  // namespace zarn
