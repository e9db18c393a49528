// Streamed HTTP bodies as a server may send them: NDJSON lines and server-sent events,
// cut into pieces at a point the input chooses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZarnKit/Net/StreamedLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = size > 1 ? data[0] % size : 0;
  for (bool events : {false, true}) {
    zarn::StreamedLineSplitter splitter(64, events);
    zarn::ServerSentEventParser parser;
    auto onLine = [&](std::string_view line) {
      if (line.size() > 64) __builtin_trap();
      if (events) (void)parser.line(line);
      return true;
    };
    if (splitter.feed(text.substr(0, cut), onLine) == zarn::StreamedLineSplitter::Outcome::more) {
      (void)splitter.feed(text.substr(cut), onLine);
    }
    (void)splitter.finish();
  }
  return 0;
}
