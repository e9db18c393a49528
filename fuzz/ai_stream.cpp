// Feeds arbitrary bytes to the chat client's readers: as a streamed body cut into lines
// (long lines dropped) for each provider, as a failed reply's body and as a one-shot
// answer. Nothing may fail loudly; a delta is never empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Net/StreamedLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto provider : ZarnAIProvider::allCases()) {
    StreamedLineSplitter splitter(256, false, true);
    auto onLine = [provider](std::string_view line) {
      auto parsed = ZarnAIClient::parseStreamLine(provider, line);
      if (parsed.delta && parsed.delta->empty()) std::abort();
      if (provider != ZarnAIProvider::halvornCredits && parsed.balance.any()) std::abort();
      return parsed.kind != ZarnAIStreamLine::Kind::end;
    };
    // Two pieces, so lines also cross a cut.
    if (splitter.feed(text.substr(0, size / 2), onLine) == StreamedLineSplitter::Outcome::more) {
      if (splitter.feed(text.substr(size / 2), onLine) == StreamedLineSplitter::Outcome::more) {
        if (auto last = splitter.finish()) onLine(*last);
      }
    }
  }
  auto error = ZarnAIClient::parseHTTPError(size % 2 ? 402 : 500, text);
  if (error.kind() == ZarnAIClientError::Kind::httpError && error.message().size() > text.size()) std::abort();
  if (auto object = parseJSONObject(text)) {
    (void)ZarnAIClient::extractNonStreamingContent(*object);
    (void)ZarnAIClient::extractBillingBalance(nullptr, &*object);
  }
  return 0;
}
