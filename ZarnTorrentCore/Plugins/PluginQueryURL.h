#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// `url` with `items` added after its existing query items (which stay as they are),
// names and values percent-encoded with only the unreserved characters left bare,
// so "C++" or "AT&T" arrive as typed. Nothing when `url` is no absolute URL.
std::optional<std::string> appendingQueryItems(const std::string& url, const QueryItems& items);

}  // namespace zarn
