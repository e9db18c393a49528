// An Exec line of an installed desktop entry either splits or is refused; every
// argument it gives, written back, reads back unchanged.
#include <cstdint>
#include <cstdlib>

#include "ZarnKit/Platform/DesktopEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto exec = zarn::DesktopEntry::value("[Desktop Entry]\nExec=" + text, "Exec");
  if (!exec) return 0;
  auto arguments = zarn::DesktopEntry::execArguments(*exec);
  if (!arguments) return 0;
  for (const auto& argument : *arguments) {
    auto written = zarn::DesktopEntry::execArgument(argument);
    if (!written) continue;  // control characters cannot be written
    auto again = zarn::DesktopEntry::value("[Desktop Entry]\nExec=p " + *written, "Exec");
    auto split = again ? zarn::DesktopEntry::execArguments(*again) : std::nullopt;
    if (!split || *split != std::vector<std::string>{"p", argument}) std::abort();
  }
  return 0;
}
