/*
 * Finds out what a title-bar double click should do, from a replaceable source or, by default,
 * from the desktop's settings tool. Each failure handled while reading becomes an absent value,
 * which the shared parser turns into zoom.
 */
#include "ZarnKit/Chrome/ZarnTitlebarDoubleClickSource.h"

#include <chrono>
#include <mutex>

#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"

namespace zarn::ZarnTitlebarDoubleClick {
namespace {

std::mutex sourceMutex;
// Callers must hold sourceMutex while they use the returned reference.
ZarnTitlebarDoubleClickSource& installedSource() {
  static ZarnTitlebarDoubleClickSource source;
  return source;
}

}  // namespace

std::optional<std::string> readDesktopSetting() {
  auto tool = ZarnBinaryLocator::findOnSearchPath("gsettings");
  if (!tool) return std::nullopt;
  SubprocessOptions options;
  options.executable = *tool;
  options.arguments = {"get", "org.gnome.desktop.wm.preferences", "action-double-click-titlebar"};
  options.environment = Subprocess::currentEnvironment();
  options.stdoutLimit = OutputLimit::tail(4096);
  options.timeout = std::chrono::seconds(2);
  options.killGroupAfterExit = true;
  try {
    auto result = Subprocess::run(options);
    // A missing schema or key exits non-zero with a message on standard error.
    if (!result.succeeded()) return std::nullopt;
    std::string value(reinterpret_cast<const char*>(result.standardOutput.data()), result.standardOutput.size());
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    if (value.empty()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void setSource(ZarnTitlebarDoubleClickSource source) {
  std::lock_guard lock(sourceMutex);
  installedSource() = std::move(source);
}

ZarnTitlebarDoubleClickAction current() {
  ZarnTitlebarDoubleClickSource source;
  {
    std::lock_guard lock(sourceMutex);
    // Copied under the lock but called after it is released: a source may take seconds, and one
    // that calls setSource would otherwise deadlock. An installed source that returns nothing does
    // not fall back to the desktop's.
    source = installedSource();
  }
  return titlebarDoubleClickAction(source ? source() : readDesktopSetting());
}

}  // namespace zarn::ZarnTitlebarDoubleClick
