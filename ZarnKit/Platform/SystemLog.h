#pragma once

#include <string_view>

namespace zarn {

enum class SystemLogType { debug, info, error };

// Mirrors one line to the system log (syslog(3)) as "[<category>] <message>",
// tagged with the subsystem ("com.halvorn.<app>").
void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message);

}  // namespace zarn
