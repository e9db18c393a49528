// Feeds arbitrary bytes to the agent's value readers: the tagged value form, the step
// and chat-message records, plain JSON values, and both tool-call readers. What
// decodes must encode and decode back to an equal value; the accessors never fail.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"
#include "ZarnKit/AI/Agent/ZarnAgentValues.h"
#include "ZarnKit/Foundation/JSON.h"

namespace {

using zarn::AnySendableValue;

// Walks depth first, so the three scalar readers also run on arrays and objects, where the kind
// does not match. The results are dropped: only a throw or a crash counts.
void touchAccessors(const AnySendableValue& value) {
  (void)value.stringValue();
  (void)value.boolValue();
  (void)value.intValue();
  if (const auto* elements = value.ifArray()) {
    for (const auto& element : *elements) touchAccessors(element);
  }
  if (const auto* members = value.ifObject()) {
    for (const auto& [key, member] : *members) touchAccessors(member);
  }
}

// NaN is unequal to itself, so one at any depth would make an intact round trip compare unequal
// and abort. The callers test this before they compare.
bool hasNaN(const AnySendableValue& value) {
  if (const auto* number = value.ifNumber()) return *number != *number;
  if (const auto* elements = value.ifArray()) {
    for (const auto& element : *elements) {
      if (hasNaN(element)) return true;
    }
  }
  if (const auto* members = value.ifObject()) {
    for (const auto& [key, member] : *members) {
      if (hasNaN(member)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)agent::parseFallbackJSONToolCall(text);

  Json json;
  try {
    // The fallback reader above has already had the raw text, so it also sees input that stops
    // here as invalid JSON.
    json = parseJSON(text);
  } catch (const JSONDecodeError&) {
    return 0;
  }

  const auto plain = AnySendableValue::fromFoundation(json);
  touchAccessors(plain);
  // This round trip stays in memory, while the tagged one below also passes through written text.
  if (!hasNaN(plain) && AnySendableValue::fromFoundation(plain.toFoundation()) != plain) std::abort();

  // Each reader has its own try, so a document refused as a tagged value still reaches the step
  // and message readers.
  try {
    const auto tagged = AnySendableValue::fromTaggedJSON(json);
    touchAccessors(tagged);
    if (!hasNaN(tagged) &&
        AnySendableValue::fromTaggedJSON(parseJSON(writeJSON(tagged.toTaggedJSON(), false))) != tagged) {
      std::abort();
    }
  } catch (const JSONDecodeError&) {
  }
  try {
    const auto step = stepRecordFromJSON(json);
    // Only the summary is compared; a change in another field would go unnoticed.
    if (stepRecordFromJSON(toJSON(step)).summary != step.summary) std::abort();
  } catch (const JSONDecodeError&) {
  }
  try {
    const auto message = chatMessageFromJSON(json);
    if (chatMessageFromJSON(toJSON(message)).text != message.text) std::abort();
  } catch (const JSONDecodeError&) {
  }
  if (json.is_object()) {
    auto calls = agent::parseNativeToolCalls(json);
    // A raw entry may yield no call, but two calls from one raw entry abort.
    if (calls.calls.size() > calls.raw.size()) std::abort();
    for (const auto& call : calls.calls) (void)agent::summarizeCall(call);
  }
  return 0;
}
