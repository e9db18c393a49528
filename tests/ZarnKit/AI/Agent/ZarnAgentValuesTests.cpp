/*
 * Exercises a JSON-like value type and the agent records built on it. Values travel by two routes,
 * plain JSON and a tagged JSON that names each kind, and can also be read as text, boolean or
 * integer, where a poor fit gives nothing. The record tests then cover equality, the JSON form of
 * a chat message with its steps, and the dictionary made from a tool definition. Table rows do not
 * depend on one another, so a case can be added alone; a failure prints the row's input or name.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnAgentValues.h"
#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using V = AnySendableValue;

TEST(AnySendableValue, PlainJSONRoundTripKeepsKindsAndNesting) {
  Json parsed = parseJSON(R"({"a":[1,"x",true,null,{"b":2.5}]})");
  V value = V::fromFoundation(parsed);
  // The expected value is built by hand, because a round trip alone would also pass if reading and
  // writing made the same mistake.
  V expected = V::object({{"a", V::array({V::number(1), V::string("x"), V::boolean(true), V::null(),
                                          V::object({{"b", V::number(2.5)}})})}});
  EXPECT_EQ(value, expected);
  EXPECT_EQ(value.toFoundation(), parsed);
  // Whatever the reader cannot place (here: binary) reads as null, never fails.
  EXPECT_EQ(V::fromFoundation(Json::binary({1, 2})), V::null());
  // The input is 2^64 - 1, beyond the signed 64-bit range. It has to reach the double without
  // passing through a signed integer, where it would turn into -1; the literal on the right rounds
  // to 2^64.
  EXPECT_EQ(V::fromFoundation(Json(std::uint64_t{18446744073709551615ULL})), V::number(18446744073709551615.0));
}

TEST(AnySendableValue, StringValueTable) {
  struct Case {
    V value;
    std::optional<std::string> expected;
  };
  // Scalars have a text, while arrays, objects and null give nothing. Whole numbers print without
  // a decimal point or exponent, so 3.0 gives "3" and 1e15 gives sixteen digits, and -0.0 loses
  // its sign.
  const std::vector<Case> cases = {
      {V::string("hi"), "hi"},
      {V::boolean(true), "true"},
      {V::boolean(false), "false"},
      {V::number(3.0), "3"},
      {V::number(-7.0), "-7"},
      {V::number(-0.0), "0"},
      {V::number(2.5), "2.5"},
      {V::number(0.1), "0.1"},
      {V::number(1e15), "1000000000000000"},
      {V::array({}), std::nullopt},
      {V::object({}), std::nullopt},
      {V::null(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.stringValue(), c.expected) << writeJSON(c.value.toFoundation(), false);
  // Huge and non-finite numbers give some text without stopping the program.
  EXPECT_TRUE(V::number(1e300).stringValue().has_value());
  // Casting infinity or NaN to an integer type is undefined in C++, so a shortcut for whole
  // numbers needs a range check first. The assertion leaves the wording of the text open.
  EXPECT_TRUE(V::number(std::numeric_limits<double>::infinity()).stringValue().has_value());
  EXPECT_TRUE(V::number(std::nan("")).stringValue().has_value());
}

TEST(AnySendableValue, BoolValueTable) {
  struct Case {
    V value;
    std::optional<bool> expected;
  };
  // Two kinds of "no" are kept apart. A string that is not a yes-word gives false, including the
  // empty one and " yes", whose space is not trimmed; a value of another kind, even the number 1,
  // gives nothing.
  const std::vector<Case> cases = {
      {V::boolean(true), true}, {V::boolean(false), false}, {V::string("YES"), true}, {V::string("True"), true},
      {V::string("1"), true},   {V::string("no"), false},   {V::string(""), false},   {V::string(" yes"), false},
      {V::number(1), std::nullopt}, {V::null(), std::nullopt}, {V::array({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.boolValue(), c.expected) << writeJSON(c.value.toFoundation(), false);
}

TEST(AnySendableValue, IntValueTable) {
  struct Case {
    V value;
    std::optional<std::int64_t> expected;
  };
  // A string must consist of at most one sign and ASCII digits, with no spaces. Both ends of the
  // 64-bit range parse, and one past the maximum gives nothing instead of wrapping. Numbers are
  // cut toward zero, so -4.9 gives -4. The limits are uneven: 2^63 is just out of range, while
  // -2^63 is itself the minimum.
  const std::vector<Case> cases = {
      {V::string("+42"), 42},
      {V::string("-0"), 0},
      {V::string("-17"), -17},
      {V::string("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
      {V::string("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
      {V::string("9223372036854775808"), std::nullopt},
      {V::string(" 5"), std::nullopt},
      {V::string("5 "), std::nullopt},
      {V::string("1.5"), std::nullopt},
      {V::string(""), std::nullopt},
      {V::string("-"), std::nullopt},
      {V::string("+-1"), std::nullopt},
      {V::string("١٢"), std::nullopt},  // digits, but not ASCII ones
      {V::number(4.9), 4},
      {V::number(-4.9), -4},
      {V::number(1e19), std::nullopt},
      {V::number(9223372036854775808.0), std::nullopt},
      {V::number(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {V::number(std::numeric_limits<double>::infinity()), std::nullopt},
      {V::number(std::nan("")), std::nullopt},
      {V::boolean(true), std::nullopt},
      {V::null(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The row is shown through its string form because infinity and NaN have no JSON notation;
    // null has no string form either, hence the fallback.
    EXPECT_EQ(c.value.intValue(), c.expected) << c.value.stringValue().value_or("<none>");
  }
}

TEST(AnySendableValue, EqualityTable) {
  struct Case {
    V a;
    V b;
    bool equal;
  };
  // The two objects get the same members in opposite order, to show that insertion order plays no
  // part in equality.
  V::Object forward;
  forward.emplace("x", V::number(1));
  forward.emplace("y", V::string("z"));
  V::Object backward;
  backward.emplace("y", V::string("z"));
  backward.emplace("x", V::number(1));
  // NaN differs even from itself, as in IEEE 754, yet 0.0 equals -0.0. Arrays compare by order and
  // length. A member holding null is not the same as an absent member, and 1, true and "1" stay
  // distinct although they read alike.
  const std::vector<Case> cases = {
      {V::number(std::nan("")), V::number(std::nan("")), false},
      {V::array({V::number(1), V::number(2)}), V::array({V::number(2), V::number(1)}), false},
      {V::array({V::number(1)}), V::array({V::number(1), V::number(1)}), false},
      {V::object(forward), V::object(backward), true},
      {V::object({{"x", V::number(1)}}), V::object({{"x", V::number(2)}}), false},
      {V::object({{"x", V::null()}}), V::object({}), false},
      {V::number(1), V::boolean(true), false},
      {V::number(1), V::string("1"), false},
      {V::boolean(true), V::string("1"), false},
      {V::null(), V::null(), true},
      {V::number(0.0), V::number(-0.0), true},
  };
  for (const auto& c : cases) {
    // Comparing the result of == with a flag lets one loop serve equal and unequal rows. The
    // tagged form is printed because it shows the kind of each side.
    EXPECT_EQ(c.a == c.b, c.equal) << writeJSON(c.a.toTaggedJSON(), false) << " vs " << writeJSON(c.b.toTaggedJSON(), false);
  }
}

TEST(AnySendableValue, TaggedEncodingTable) {
  struct Case {
    V value;
    const char* json;
  };
  // The single outer key names the kind and "_0" holds the payload; null has no payload, so its
  // object is empty. The wrapping repeats at each level: an array's elements and an object's
  // members are tagged values themselves.
  const std::vector<Case> cases = {
      {V::string("a"), R"({"string":{"_0":"a"}})"},
      {V::number(2.5), R"({"number":{"_0":2.5}})"},
      {V::boolean(false), R"({"bool":{"_0":false}})"},
      {V::null(), R"({"null":{}})"},
      {V::object({}), R"({"object":{"_0":{}}})"},
      {V::array({V::null(), V::boolean(true)}), R"({"array":{"_0":[{"null":{}},{"bool":{"_0":true}}]}})"},
      {V::object({{"k", V::array({V::string("v")})}}), R"({"object":{"_0":{"k":{"array":{"_0":[{"string":{"_0":"v"}}]}}}}})"},
  };
  for (const auto& c : cases) {
    // Both sides are compared as parsed JSON, so spacing in the literal does not matter. The same
    // row then drives decoding, which keeps the two directions in step.
    EXPECT_EQ(c.value.toTaggedJSON(), parseJSON(c.json)) << c.json;
    EXPECT_EQ(V::fromTaggedJSON(parseJSON(c.json)), c.value) << c.json;
  }
}

TEST(AnySendableValue, TaggedDecodingFailuresTable) {
  struct Case {
    const char* json;
    std::optional<V> expected;  // nothing: decoding must fail
    const char* message = nullptr;
  };
  const char* kCount = "Invalid number of keys found, expected one.";
  // The key count covers known tags: "other" is ignored, "String" with a capital is unknown and
  // leaves zero, and string beside number makes two. The null tag disregards its payload but does
  // not accept null in place of the object. One bad element fails the whole array rather than
  // being dropped.
  const std::vector<Case> cases = {
      {R"({"string":{"_0":"s"},"other":1})", V::string("s")},
      {R"({"null":{"_0":5}})", V::null()},
      {R"({"string":{"_0":"s"},"number":{"_0":1}})", std::nullopt, kCount},
      {R"({})", std::nullopt, kCount},
      {R"({"String":{"_0":"s"}})", std::nullopt, kCount},
      {R"("s")", std::nullopt},
      {R"({"string":{}})", std::nullopt},
      {R"({"string":{"_0":1}})", std::nullopt},
      {R"({"bool":{"_0":1}})", std::nullopt},
      {R"({"number":{"_0":"1"}})", std::nullopt},
      {R"({"null":null})", std::nullopt},
      {R"({"array":{"_0":[{"string":{"_0":"ok"}},{"bad":{}}]}})", std::nullopt, kCount},
      {R"({"object":{"_0":{"k":"plain"}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(V::fromTaggedJSON(parseJSON(c.json)), *c.expected) << c.json;
      continue;
    }
    // A plain throw check could not read the message, so the exception is caught by hand. The
    // failure line is reached when decoding returns normally.
    try {
      V::fromTaggedJSON(parseJSON(c.json));
      ADD_FAILURE() << "decoded " << c.json;
    } catch (const JSONDecodeError& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message) << c.json;
      }
    }
  }
}

// The fractions used with this helper, such as .25 and .125, are exact in binary, so equality
// checks on dates are not disturbed by rounding.
Date at(double referenceSeconds) { return dateFromReferenceSeconds(referenceSeconds); }

TEST(ZarnAgentRecords, RoleRawValues) {
  EXPECT_EQ(ZarnAgentChatMessage::roleFromRaw("user"), ZarnAgentChatMessage::Role::user);
  EXPECT_EQ(ZarnAgentChatMessage::roleFromRaw("assistant"), ZarnAgentChatMessage::Role::assistant);
  // Matching is exact, so a capital letter is enough to yield no role.
  for (const char* other : {"User", "system", "tool", ""}) EXPECT_FALSE(ZarnAgentChatMessage::roleFromRaw(other)) << other;
}

TEST(ZarnAgentRecords, EqualityCoversEveryField) {
  ZarnAgentStepRecord step{"S1", "echo", "echo(text: hi)", true, at(100.25)};
  ZarnAgentChatMessage message{"M1", ZarnAgentChatMessage::Role::assistant, "done", {step}, false, at(200.5)};
  // Each altered copy differs from the original in one place, so an inequality can come from
  // nowhere else.
  auto later = message;
  later.timestamp = at(200.75);
  EXPECT_NE(message, later);
  auto otherStep = message;
  // This change sits one level down, so comparing messages has to compare their steps by content.
  otherStep.steps[0].ok = false;
  EXPECT_NE(message, otherStep);
  EXPECT_EQ(message, ZarnAgentChatMessage(message));
  // The arguments differ in kind alone, number 1 against string "1". The extra parentheses stop
  // the macro from splitting at the commas inside the braces.
  EXPECT_NE((ZarnAgentToolCall{"c", "n", {{"a", V::number(1)}}}), (ZarnAgentToolCall{"c", "n", {{"a", V::string("1")}}}));
  EXPECT_NE((ZarnAgentToolResult{true, "x", false}), (ZarnAgentToolResult{true, "x", true}));
}

TEST(ZarnAgentRecords, ChatMessageJSONRoundTrip) {
  ZarnAgentStepRecord step{"0F7A3C2E-0000-4000-8000-000000000001", "click", "click(target: @7)", false, at(781234567.125)};
  // The same step appears twice, so a list with duplicates must keep its length, and the text is
  // partly non-ASCII.
  ZarnAgentChatMessage message{"0F7A3C2E-0000-4000-8000-000000000002", ZarnAgentChatMessage::Role::assistant,
                               "Bitti ✓", {step, step}, true, at(781234599.5)};
  Json json = toJSON(message);
  // Key names are checked apart from the round trip, which would still pass if writer and reader
  // were renamed together.
  for (const char* key : {"id", "role", "text", "steps", "isError", "timestamp"}) EXPECT_TRUE(json.contains(key)) << key;
  EXPECT_EQ(json.at("role"), "assistant");
  EXPECT_EQ(chatMessageFromJSON(parseJSON(writeJSON(json, false))), message);
}

TEST(ZarnAgentRecords, RecordDecodingFailsOnAnyMissingOrMistypedKey) {
  ZarnAgentStepRecord step{"S", "t", "s", true, at(1)};
  ZarnAgentChatMessage message{"M", ZarnAgentChatMessage::Role::user, "hi", {step}, false, at(2)};
  const Json good = toJSON(message);
  for (const char* key : {"id", "role", "text", "steps", "isError", "timestamp"}) {
    // Each key starts again from an intact copy, so exactly one thing is wrong per check.
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(chatMessageFromJSON(missing), JSONDecodeError) << "without " << key;
    Json mistyped = good;
    // An array holding 1 is the wrong type even for "steps": that key does take an array, but its
    // elements must be step records.
    mistyped[key] = Json::array({1});
    EXPECT_THROW(chatMessageFromJSON(mistyped), JSONDecodeError) << "mistyped " << key;
  }
  for (const char* key : {"id", "toolName", "summary", "ok", "timestamp"}) {
    Json broken = good;
    broken["steps"][0].erase(key);
    EXPECT_THROW(chatMessageFromJSON(broken), JSONDecodeError) << "step without " << key;
  }
  Json badRole = good;
  // Where roleFromRaw answers with nothing for an unknown role, decoding a message turns the same
  // case into an error.
  badRole["role"] = "system";
  EXPECT_THROW(chatMessageFromJSON(badRole), JSONDecodeError);
}

TEST(ZarnAgentToolDefinition, OpenAIDictionaryTable) {
  struct Case {
    const char* name;
    V::Object parameters;
    const char* expectedParameters;
  };
  // Parameters come out as plain JSON, without the kind tags. An empty schema still produces the
  // key, holding an empty object, and a null default is kept.
  const std::vector<Case> cases = {
      {"empty schema is an empty object", {}, "{}"},
      {"nested arrays of objects keep their shape",
       {{"type", V::string("object")},
        {"properties",
         V::object({{"mode", V::object({{"type", V::string("string")},
                                        {"enum", V::array({V::string("a"), V::object({{"x", V::number(1)}})})}})}})}},
       R"({"type":"object","properties":{"mode":{"type":"string","enum":["a",{"x":1.0}]}}})"},
      {"null stays null", {{"default", V::null()}}, R"({"default":null})"},
  };
  for (const auto& c : cases) {
    // The leading spaces, quotes and line feed show that the description is passed on unchanged.
    ZarnAgentToolDefinition definition{"tool", "  Does \"things\"\n", c.parameters};
    Json dict = definition.toOpenAIDictionary();
    EXPECT_EQ(dict.at("type"), "function") << c.name;
    EXPECT_EQ(dict.at("function").at("name"), "tool") << c.name;
    EXPECT_EQ(dict.at("function").at("description"), "  Does \"things\"\n") << c.name;
    // Stops here when the key is absent, since the lookup below would throw without naming the
    // row.
    ASSERT_TRUE(dict.at("function").contains("parameters")) << c.name;
    EXPECT_EQ(dict.at("function").at("parameters"), parseJSON(c.expectedParameters)) << c.name;
  }
  ZarnAgentToolDefinition a{"t", "d", {{"p", V::object({{"q", V::number(1)}})}}};
  ZarnAgentToolDefinition b{"t", "d", {{"p", V::object({{"q", V::number(2)}})}}};
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zarn
