#include "ZarnKit/Platform/SystemLog.h"

#include <syslog.h>

#include <string>

namespace zarn {

void writeSystemLog(SystemLogType type, std::string_view subsystem, std::string_view category,
                    std::string_view message) {
  int priority = type == SystemLogType::debug ? LOG_DEBUG : type == SystemLogType::info ? LOG_INFO : LOG_ERR;
  // Not openlog(): its identity is process-wide and other code may have set it.
  std::string sub(subsystem), cat(category), msg(message);
  ::syslog(LOG_USER | priority, "%s: [%s] %s", sub.c_str(), cat.c_str(), msg.c_str());
}

}  // namespace zarn
