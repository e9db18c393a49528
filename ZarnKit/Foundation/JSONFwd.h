#pragma once

// For headers that only name Json (declarations, `const Json&`, to_json/from_json):
// the full library stays in the .cpp files, through ZarnKit/Foundation/JSON.h.
#include <nlohmann/json_fwd.hpp>

namespace zarn {

using Json = nlohmann::json;  // objects keep keys in byte order

}  // namespace zarn
