/*
 * Exercises the foundation helpers: JSON, dates, text encodings, digests, URL origins, file
 * access, paths and stored defaults. Many tests walk a table of cases and name the failing case in
 * the message. Results are held against fixed vectors, against another program's output, or
 * against the input after a round trip. Tests that touch files work in a temporary folder or home.
 * Those that fork end the child with _exit, so that it never runs the parent's cleanup or goes on
 * with the tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/SHA1Pair.h"
#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/URLReference.h"
#include "ZarnKit/Foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono;

// ---------- JSON writer ----------

struct WriterCase {
  const char* name;
  Json value;
  // The indented form has two spaces a level, a space on both sides of the colon and no newline at
  // the end.
  const char* expected;
};

TEST(JSONWriter, ProducesTheStateFileForm) {
  // Keys are sorted by byte value whatever order they were given in: B is 0x42, _ is 0x5F and a is
  // 0x61. Empty containers stay on one line, and 2.0 is written as 2, which still compares equal
  // when read back.
  const WriterCase cases[] = {
      {"scalars", Json{{"b", true}, {"a", 1}, {"n", nullptr}, {"s", "x"}},
       "{\n  \"a\" : 1,\n  \"b\" : true,\n  \"n\" : null,\n  \"s\" : \"x\"\n}"},
      {"byte order of keys", Json{{"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}},
       "{\n  \"B\" : 2,\n  \"_\" : 4,\n  \"a\" : 3,\n  \"b\" : 1\n}"},
      {"slash escaped", Json{{"url", "http://x/y"}}, "{\n  \"url\" : \"http:\\/\\/x\\/y\"\n}"},
      {"nested arrays", Json{{"a", Json::array({1, Json::array({2, 3}), Json::object()})}},
       "{\n  \"a\" : [\n    1,\n    [\n      2,\n      3\n    ],\n    {}\n  ]\n}"},
      {"empty containers", Json{{"a", Json::array()}, {"o", Json::object()}}, "{\n  \"a\" : [],\n  \"o\" : {}\n}"},
      {"unicode and controls", Json{{"t", "çğ \xE2\x9C\x93\n\t\"\\\x01"}},
       "{\n  \"t\" : \"çğ ✓\\n\\t\\\"\\\\\\u0001\"\n}"},
      {"numbers", Json{{"d", 1.5}, {"i", -3}, {"u", 18446744073709551615ULL}, {"w", 2.0}},
       "{\n  \"d\" : 1.5,\n  \"i\" : -3,\n  \"u\" : 18446744073709551615,\n  \"w\" : 2\n}"},
      {"top-level array", Json::array({"a", "b"}), "[\n  \"a\",\n  \"b\"\n]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJSON(c.value), c.expected) << c.name;
    // What we write, we read back unchanged.
    EXPECT_EQ(parseJSON(writeJSON(c.value)), c.value) << c.name;
  }
  // With false as second argument the spaces and line breaks go, but the slash is still escaped.
  EXPECT_EQ(writeJSON(Json{{"a", Json::array({1, 2})}, {"b", "/"}}, false), "{\"a\":[1,2],\"b\":\"\\/\"}");
}

TEST(JSONWriter, RefusesNonFiniteNumbers) {
  // JSON has no way to write infinity, so the writer throws rather than produce text no parser
  // would take.
  EXPECT_THROW(writeJSON(Json(std::numeric_limits<double>::infinity())), std::invalid_argument);
}

// Nesting is bounded both ways: text nested deeper is malformed (found before the
// parser builds any of it), a value nested deeper is refused by the writer instead
// of overflowing its stack.
TEST(JSONNesting, DeepTextIsMalformedAndDeepValuesAreNotWritten) {
  // For example, nested(3, "7") gives [[[7]]].
  const auto nested = [](std::size_t levels, const std::string& inner = "") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  // Exactly the permitted depth still works, in both written forms; one level more is refused
  // below.
  const auto deepest = parseJSON(nested(kMaxJSONNesting, "7"));
  EXPECT_EQ(parseJSON(writeJSON(deepest)), deepest);
  EXPECT_EQ(parseJSON(writeJSON(deepest, false)), deepest);
  // Brackets inside strings, escaped quotes included, are text.
  const std::string brackets(2 * kMaxJSONNesting, '[');
  // The key holds an escaped quote. A depth count that took it for the end of the string would
  // lose track of what is quoted, see the brackets as nesting and refuse the text.
  EXPECT_EQ(parseJSON(R"({"a\"":")" + brackets + R"("})")["a\""], brackets);
  // Objects count as levels like arrays: the third text is one object around the deepest permitted
  // array, so one level too many. The second is ten million unclosed brackets.
  for (const auto& text : {nested(kMaxJSONNesting + 1), std::string(10 << 20, '['),
                           "{\"a\":" + nested(kMaxJSONNesting) + "}", std::string(kMaxJSONNesting + 1, '{')}) {
    // The size stands in for the text, which can be megabytes long.
    SCOPED_TRACE(text.size());
    EXPECT_THROW(parseJSON(text), JSONDecodeError);
  }
  // Built in code, 200,000 levels deep: refused, not a stack overflow.
  Json deep = Json::array();
  // Each round wraps the value in one more array. Moving keeps a round cheap; a copy would walk
  // the whole depth every time.
  for (int i = 0; i < 200'000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_THROW(writeJSON(deep), std::invalid_argument);
  EXPECT_THROW(writeJSON(deep, false), std::invalid_argument);
}

TEST(JSONDecoding, TellsMissingFromMistyped) {
  Json j = parseJSON(R"({"n": 5, "s": "x", "f": 2.0, "neg": -1, "nul": null, "arr": [1, 2]})");
  EXPECT_EQ(json::required<int>(j, "n"), 5);
  EXPECT_EQ(json::required<int>(j, "f"), 2);  // whole doubles count as integers
  EXPECT_THROW(json::required<int>(j, "missing"), JSONDecodeError);
  EXPECT_THROW(json::required<int>(j, "s"), JSONDecodeError);
  // A negative number is refused for an unsigned type instead of wrapping round to a huge one.
  EXPECT_THROW(json::required<unsigned>(j, "neg"), JSONDecodeError);
  EXPECT_EQ(json::optional<std::string>(j, "missing"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(j, "nul"), std::nullopt);
  // Optional forgives a missing key or a null, not a value of another type.
  EXPECT_THROW(json::optional<std::string>(j, "n"), JSONDecodeError);
  EXPECT_EQ(json::defaulted<int>(j, "missing", 9), 9);
  // The default stands in for a missing key only; a mistyped value still throws. The lenient form
  // below falls back in that case too.
  EXPECT_THROW(json::defaulted<int>(j, "s", 9), JSONDecodeError);
  EXPECT_EQ(json::lenient<int>(j, "s", 9), 9);
  EXPECT_EQ(json::lenient<bool>(j, "n", true), true);
  EXPECT_EQ((json::required<std::vector<int>>(j, "arr")), (std::vector<int>{1, 2}));
  // Text that breaks off early gives the same error type as a mistyped value, so a caller has one
  // thing to catch.
  EXPECT_THROW(parseJSON("{\"a\":"), JSONDecodeError);
}

TEST(JSONDecoding, RequireObjectRefusesEveryOtherValueWithTheGivenText) {
  const Json values[] = {Json(), Json::array(), Json("text"), Json(0), Json(false)};
  for (const auto& value : values) {
    try {
      json::requireObject(value, "a record must be an object");
      // Reached only if requireObject let the value through; the dump says which one.
      ADD_FAILURE() << value.dump();
    } catch (const JSONDecodeError& error) {
      EXPECT_STREQ(error.what(), "a record must be an object");
    }
  }
  EXPECT_NO_THROW(json::requireObject(Json::object(), "unused"));
}

TEST(JSONEncoding, PutOptionalLeavesAnAbsentValueOutRatherThanNull) {
  Json object = Json::object();
  // Only an optional that holds nothing is left out. An empty string, a zero and an empty list are
  // values and get written.
  json::putOptional(object, "none", std::optional<std::string>());
  json::putOptional(object, "empty", std::optional<std::string>(""));
  json::putOptional(object, "zero", std::optional<std::int64_t>(0));
  json::putOptional(object, "list", std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(writeJSON(object, false), R"({"empty":"","list":[],"zero":0})");
  // Read back, the absent key and a null one both come back as nothing.
  EXPECT_EQ(json::optional<std::string>(object, "none"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(object, "empty"), "");
}

// ---------- Dates ----------

TEST(Dates, ISO8601RoundTrips) {
  // The cases take in a leap day and 2^31 seconds, one more than a signed 32-bit count can hold.
  struct Case {
    const char* text;
    std::int64_t unix;
  } cases[] = {{"1970-01-01T00:00:00Z", 0},
               {"2001-01-01T00:00:00Z", 978307200},
               {"2024-02-29T23:59:59Z", 1709251199},
               {"2038-01-19T03:14:08Z", 2147483648}};
  for (auto& c : cases) {
    Date d{seconds{c.unix}};
    EXPECT_EQ(formatISO8601(d), c.text);
    EXPECT_EQ(parseISO8601(c.text), d) << c.text;
  }
  // Fractions are dropped on writing: the form holds whole seconds.
  EXPECT_EQ(formatISO8601(Date{seconds{5}} + milliseconds{999}), "1970-01-01T00:00:05Z");
  // The offset is subtracted: 02:00 at +02:00 is midnight UTC.
  EXPECT_EQ(parseISO8601("2024-01-01T02:00:00+02:00"), parseISO8601("2024-01-01T00:00:00Z"));
  // Refused in turn: nothing at all, month 13, 30 February, a space for the T, no zone, hour 24,
  // and a fraction. The writer drops fractions, but the parser does not accept them.
  for (const char* bad : {"", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-01-01 00:00:00Z",
                          "2024-01-01T00:00:00", "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.5Z"})
    EXPECT_EQ(parseISO8601(bad), std::nullopt) << bad;
}

TEST(Dates, ReferenceSecondsRoundTrip) {
  // Reference seconds count from the start of 2001 UTC, which is 11,323 days or 978,307,200
  // seconds after 1970.
  EXPECT_EQ(secondsSinceReferenceDate(Date{seconds{978307200}}), 0.0);
  EXPECT_EQ(dateFromReferenceSeconds(0), Date{seconds{978307200}});
  // A quarter of a second is exact in binary, so the trip through a double can be compared for
  // equality.
  Date d = Date{seconds{1700000000}} + milliseconds{250};
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(d), 1700000000.25 - 978307200);
  EXPECT_EQ(dateFromReferenceSeconds(secondsSinceReferenceDate(d)), d);
  EXPECT_EQ(dateFromReferenceSeconds(-1), Date{seconds{978307199}});
}

// Stored chats and feed rules carry these numbers: any double gives a date, the far ones
// the nearest a Date holds (once an overflow the sanitizer stopped on).
TEST(Dates, ReferenceSecondsOutOfRangeClampToWhatADateHolds) {
  // Both limits lie between one and two seconds inside the span of a signed 64-bit count of
  // nanoseconds around 1970.
  const auto latest = parseISO8601("2262-04-11T23:47:15Z");
  const auto earliest = parseISO8601("1677-09-21T00:12:45Z");
  ASSERT_TRUE(latest && earliest);
  const double inf = std::numeric_limits<double>::infinity();
  // Seconds here count from 2001, so the room is uneven: about 8.2e9 forward and 10.2e9 back. That
  // is why 9.3e9 and -1.1e10 already clamp. Not-a-number has no nearest date and gives the
  // reference date itself.
  const struct {
    double seconds;
    Date expected;
  } cases[] = {
      {1e300, *latest},     {inf, *latest},     {9.3e9, *latest},
      {-1e300, *earliest},  {-inf, *earliest},  {-1.1e10, *earliest},
      {std::numeric_limits<double>::quiet_NaN(), Date{kReferenceDateOffset}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Date d = dateFromReferenceSeconds(c.seconds);
    // A clamped date may carry a fraction of a second. Floor rounds towards the earlier second on
    // both sides of 1970, and the text form holds whole seconds only.
    EXPECT_EQ(floor<seconds>(d), c.expected);
    EXPECT_EQ(parseISO8601(formatISO8601(d)), floor<seconds>(d));
  }
}

// ---------- Encoders (RFC 4648 section 10 vectors) ----------

TEST(Encoding, RFC4648Vectors) {
  // Base64 turns 3 bytes into 4 characters and base32 turns 5 into 8, so these lengths go through
  // the padding cases. For "f", 0x66, the first six bits are 25, or Z, and the last two filled up
  // with zeros are 32, or g: "Zg==".
  struct Case {
    const char *plain, *b64, *b32, *hex;
  } cases[] = {{"", "", "", ""},
               {"f", "Zg==", "MY======", "66"},
               {"fo", "Zm8=", "MZXQ====", "666f"},
               {"foo", "Zm9v", "MZXW6===", "666f6f"},
               {"foob", "Zm9vYg==", "MZXW6YQ=", "666f6f62"},
               {"fooba", "Zm9vYmE=", "MZXW6YTB", "666f6f6261"},
               {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666f6f626172"}};
  for (auto& c : cases) {
    auto bytes = asBytes(c.plain);
    EXPECT_EQ(base64Encode(bytes), c.b64);
    EXPECT_EQ(base32Encode(bytes), c.b32);
    EXPECT_EQ(hexEncode(bytes), c.hex);
    EXPECT_EQ(base64Decode(c.b64), Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(base32Decode(c.b32), Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(hexDecode(c.hex), Bytes(bytes.begin(), bytes.end()));
  }
  EXPECT_EQ(base32Decode("mzxw6ytboi"), Bytes({'f', 'o', 'o', 'b', 'a', 'r'}));  // lower case, no padding
  EXPECT_EQ(hexDecode("ABcd"), Bytes({0xAB, 0xCD}));
  // Refused in turn: too little padding, a lone character with too few bits for a byte, a
  // character outside the alphabet, and data after the padding.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg=="}) EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  // Without padding the length must still be one that whole bytes can produce, which 1, 3 and 6
  // characters are not. The last one has a 1, which the base32 alphabet lacks.
  for (const char* bad : {"M", "MZX", "MZXW6Y", "MZ1W"}) EXPECT_EQ(base32Decode(bad), std::nullopt) << bad;
  // An odd number of digits, then letters that are not hex digits.
  for (const char* bad : {"abc", "zz"}) EXPECT_EQ(hexDecode(bad), std::nullopt) << bad;
}

TEST(Encoding, PercentEncodingSets) {
  // The sets differ in which separators they keep: unreserved escapes them all, the query set
  // keeps / ? = and &, the path set keeps the slash but escapes ? and #, and the user set escapes
  // : and @.
  EXPECT_EQ(percentEncode("a b/c?d=e&f~g", PercentSet::unreserved), "a%20b%2Fc%3Fd%3De%26f~g");
  EXPECT_EQ(percentEncode("a b/c?d=e&f", PercentSet::queryAllowed), "a%20b/c?d=e&f");
  EXPECT_EQ(percentEncode("dir/my file?#", PercentSet::pathAllowed), "dir/my%20file%3F%23");
  EXPECT_EQ(percentEncode("us:er@", PercentSet::userAllowed), "us%3Aer%40");
  // Text is escaped byte by byte in UTF-8, so one letter such as ç becomes two escapes.
  EXPECT_EQ(percentEncode("çğ", PercentSet::unreserved), "%C3%A7%C4%9F");
  Bytes raw{0x00, 0x12, 0xFF, 'A'};
  // The final A is the plain letter after %FF, not part of the escape.
  EXPECT_EQ(percentEncodeBytes(raw, PercentSet::unreserved), "%00%12%FFA");
  EXPECT_EQ(percentDecode("a%20b%2fc"), "a b/c");
  // A plus means a space only when the caller asks for it; by default it stays a plus.
  EXPECT_EQ(percentDecode("a+b", true), "a b");
  EXPECT_EQ(percentDecode("a+b"), "a+b");
  for (const char* bad : {"%", "%2", "%zz", "a%2"}) EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

// ---------- Hashes, random, UUID ----------

std::string runCommand(const std::string& cmd) {
  // Gives what the command wrote to its standard output. If it cannot be started the result is
  // empty, which no digest will match.
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

TEST(Crypto, DigestsMatchCoreutils) {
  test::TempDir dir;
  auto file = dir / "data.bin";
  std::string data;
  // The product wraps round as unsigned arithmetic may, so the bytes are the same on every run.
  // The length is 17 past a multiple of 64, which leaves a partial last block.
  for (unsigned i = 0; i < 3'000'017; ++i) data.push_back(static_cast<char>((i * 7919u) >> 3));
  std::ofstream(file, std::ios::binary) << data;
  // The tools print the digest first and the file name after it: 40 hex digits are the 20 bytes of
  // SHA-1, 64 the 32 bytes of SHA-256.
  auto sha1sum = runCommand("sha1sum " + file.string()).substr(0, 40);
  auto sha256sum = runCommand("sha256sum " + file.string()).substr(0, 64);
  EXPECT_EQ(hexEncode(sha1(asBytes(data))), sha1sum);
  EXPECT_EQ(hexEncode(sha256(asBytes(data))), sha256sum);
  // Incremental in odd-sized chunks, then reuse after finish.
  SHA1Hasher h1;
  SHA256Hasher h256;
  // 65,537 is one more than a multiple of 64, so every chunk starts one byte further into a block
  // and the hasher has to carry partial blocks over.
  for (std::size_t off = 0; off < data.size(); off += 65'537) {
    auto chunk = asBytes(std::string_view(data).substr(off, 65'537));
    h1.update(chunk);
    h256.update(chunk);
  }
  EXPECT_EQ(hexEncode(h1.finish()), sha1sum);
  EXPECT_EQ(hexEncode(h256.finish()), sha256sum);
  // finish also resets the hasher, so a second call gives the digest of no input.
  EXPECT_EQ(hexEncode(h1.finish()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // empty after reuse
  EXPECT_EQ(hexEncode(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The paired digests run their own block rounds and padding: every length around the
// 64-byte block and its 56-byte padding limit, alone and beside a longer or shorter
// text, must give what one digest at a time gives.
TEST(Crypto, PairedDigestsMatchSingleOnesAtEveryBlockBoundary) {
  std::string data;
  for (unsigned i = 0; i < 600'000; ++i) data.push_back(static_cast<char>((i * 2654435761u) >> 13));
  // A block must also take one padding byte and an 8-byte length: 55 + 1 + 8 = 64 just fits, while
  // 56 needs another block. 119 and 120 are the same pair after one full block.
  const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1'000, 524'288, 524'289, 600'000};
  for (auto first : lengths) {
    for (auto second : lengths) {
      const auto a = asBytes(std::string_view(data).substr(0, first));
      // Taken from the end while the first comes from the start, so that equal lengths do not
      // simply mean equal text and swapped results would show.
      const auto b = asBytes(std::string_view(data).substr(data.size() - second));
      const auto both = sha1Pair(a, b);
      EXPECT_EQ(both[0], sha1(a)) << first << " beside " << second;
      EXPECT_EQ(both[1], sha1(b)) << second << " beside " << first;
    }
  }
  EXPECT_EQ(hexEncode(sha1Pair(asBytes("abc"), {})[0]), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Crypto, UUIDAndRandom) {
  auto id = makeUUID();
  ASSERT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version. Index 19 opens
  // the fourth, whose top bits are always 10, which leaves 8, 9, A or B.
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(std::string("89AB").find(id[19]) != std::string::npos);
  for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
  EXPECT_NE(makeUUID(), makeUUID());
  EXPECT_EQ(secureRandomBytes(33).size(), 33u);
  // Two equal draws of 16 bytes have a chance of 1 in 2^128, so a match means the source repeats
  // itself.
  EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
}

// ---------- URLs ----------

TEST(URLOrigin, SchemeHostAndPortWithTheDefaultPortFilledIn) {
  struct Case {
    std::string url;
    std::optional<URLOrigin> expected;
  };
  // Scheme and host come back in lower case, the port as text, and an IPv6 host keeps its
  // brackets. A space is refused even when it is in the path, which is no part of the origin.
  const Case cases[] = {
      {"HTTPS://Api.Example.com/v1/x", URLOrigin{"https", "api.example.com", "443"}},
      {"http://127.0.0.1/x", URLOrigin{"http", "127.0.0.1", "80"}},
      {"http://127.0.0.1:8080", URLOrigin{"http", "127.0.0.1", "8080"}},
      {"http://[::1]:9/", URLOrigin{"http", "[::1]", "9"}},
      {"", std::nullopt},
      {"no scheme", std::nullopt},
      {"http://host/ path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(urlOrigin(c.url), c.expected) << c.url;
  // Host and port are the same here; the scheme alone keeps the two apart.
  EXPECT_NE(urlOrigin("https://a.example:443"), urlOrigin("http://a.example:443"));
}

// ---------- Atomic writes ----------

TEST(AtomicFile, ReplacesAndAppliesMode) {
  test::TempDir dir;
  auto file = dir / "state.json";
  writeFileAtomically(file, "one");
  EXPECT_EQ(readFileIfExists(file, std::size_t{64} << 20), "one");
  // The mode applies when an existing file is replaced too, not just when one is created.
  writeFileAtomically(file, "two", 0600);
  EXPECT_EQ(readFileIfExists(file, std::size_t{64} << 20), "two");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFileIfExists(dir / "absent", std::size_t{64} << 20), std::nullopt);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A folder that does not exist is an error, and leaves no temporary file behind.
  EXPECT_THROW(writeFileAtomically(dir / "missing/x.json", "x"), std::system_error);
}

TEST(AtomicFile, ANamedTemporaryFileIsCreatedAnewAndNeverLeftBehind) {
  test::TempDir dir;
  // The last argument names the temporary file, and nullopt leaves the mode unspecified.
  writeFileAtomically(dir / "models.json", "one", std::nullopt, ".models.json.A.tmp");
  EXPECT_EQ(readFileIfExists(dir / "models.json", 64), "one");
  EXPECT_FALSE(std::filesystem::exists(dir / ".models.json.A.tmp"));
  // A name that exists already is refused rather than written through.
  std::filesystem::create_symlink(dir / "elsewhere", dir / ".models.json.B.tmp");
  EXPECT_THROW(writeFileAtomically(dir / "models.json", "two", std::nullopt, ".models.json.B.tmp"), std::system_error);
  // The link points at a name that does not exist; a write that followed it would have created
  // that file.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
  std::filesystem::remove(dir / ".models.json.B.tmp");
  // A failed rename (a folder in the target's place) removes the temporary file.
  std::filesystem::create_directories(dir / "meta.json" / "x");
  // A file cannot be renamed over a folder, so this fails after the temporary file has been
  // written.
  EXPECT_THROW(writeFileAtomically(dir / "meta.json", "x", std::nullopt, ".meta.json.C.tmp"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir / ".meta.json.C.tmp"));
}

// Only a regular file is read, up to the caller's limit; a pipe or device in its
// place is refused at once (no open that blocks, no read without end).
TEST(AtomicFile, ReadRefusesWhatIsNoRegularFileAndStopsAtTheLimit) {
  test::TempDir dir;
  const auto file = dir / "state.json";
  writeFileAtomically(file, "12345");
  // The limit is inclusive: five bytes pass at 5 and give EFBIG at 4 below.
  EXPECT_EQ(readFileIfExists(file, 5), "12345");
  const auto fifo = dir / "fifo.json";
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir / "zero.json";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto linked = dir / "linked.json";
  std::filesystem::create_symlink(file, linked);
  struct Case {
    std::filesystem::path path;
    std::size_t limit;
    FileLinks links;
    int error;
  };
  // With links refused, a link gives ELOOP whatever it leads to, even a good file. Followed, it is
  // judged by its target, so the one to /dev/zero gives EINVAL. The chunk callback fails the test
  // if called: a file over the limit is refused before any part of it is handed over.
  for (const auto& c : {Case{file, 4, FileLinks::refuse, EFBIG}, Case{fifo, 1 << 20, FileLinks::refuse, EINVAL},
                        Case{fifo, 1 << 20, FileLinks::follow, EINVAL}, Case{zero, 1 << 20, FileLinks::refuse, ELOOP},
                        Case{zero, 1 << 20, FileLinks::follow, EINVAL}, Case{linked, 1 << 20, FileLinks::refuse, ELOOP},
                        Case{dir.path(), 1 << 20, FileLinks::refuse, EINVAL}}) {
    SCOPED_TRACE(c.path.filename().string() + " limit " + std::to_string(c.limit));
    // The whole read and the read in chunks refuse alike.
    const std::function<void()> reads[] = {
        [&] { readFileIfExists(c.path, c.limit, c.links); },
        [&] { readFileInChunks(c.path, c.limit, [](std::string_view) { ADD_FAILURE() << "a chunk handed over"; }, c.links); }};
    for (const auto& read : reads) {
      try {
        read();
        ADD_FAILURE() << "read";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), c.error) << e.what();
      }
    }
  }
  EXPECT_EQ(readFileIfExists(linked, 5, FileLinks::follow), "12345");
  // An absent file is reported as false, not as an error, and corresponds to nullopt from the
  // whole read.
  EXPECT_FALSE(readFileInChunks(dir / "absent", 5, [](std::string_view) {}));
}

// The read lands in the result whatever the size, and a file that says it is empty
// while it has bytes (as /proc's do) is read to its end.
TEST(AtomicFile, ReadReturnsEveryByteOfAnySize) {
  test::TempDir dir;
  // Sizes on both sides of a 4,096-byte page, one past 64 KiB, and an uneven one above 3 MiB. Size
  // 0 must give an empty string, not nullopt.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{65537}, (std::size_t{3} << 20) + 7}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost or swapped
    // chunk would show.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    const auto file = dir / ("f" + std::to_string(size));
    writeFileAtomically(file, bytes);
    EXPECT_EQ(readFileIfExists(file, size), bytes);
    std::string chunks;
    EXPECT_TRUE(readFileInChunks(file, size, [&](std::string_view chunk) { chunks += chunk; }));
    EXPECT_EQ(chunks, bytes);
    EXPECT_EQ(readFileIfExists(file, size + 1), bytes);
    EXPECT_EQ(readFileIfExists(file, std::size_t{64} << 20), bytes);
  }
  std::ifstream in("/proc/version");
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(readFileIfExists("/proc/version", 1 << 20), expected);
  try {
    // The reported size is zero here, so the limit has to be enforced on the bytes as they are
    // read.
    readFileIfExists("/proc/version", expected.size() - 1);
    ADD_FAILURE() << "read past the limit";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EFBIG);
  }
}

TEST(AtomicFile, KilledWriterLeavesTheOldFileIntact) {
  test::TempDir dir;
  auto file = dir / "queue.json";
  writeFileAtomically(file, "old contents");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A huge write that the parent kills part way through.
    std::string big(256ull << 20, 'x');
    writeFileAtomically(file, big);
    _exit(0);
  }
  // Wait until the temporary file exists and has started to grow, then kill.
  bool sawTemp = false;
  // Waits at most 12,000 times 5 ms, or a minute. A temporary file that is still empty does not
  // count, as writing has not begun.
  for (int i = 0; i < 12000 && !sawTemp; ++i) {
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".tmp-") != std::string::npos && e.file_size() > 0) sawTemp = true;
    if (!sawTemp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(sawTemp);
  // A child that had finished would have exited normally and replaced the file. Death by signal
  // shows that the kill came in time.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readFileIfExists(file, std::size_t{64} << 20), "old contents");
}

// ---------- Paths and user defaults ----------

TEST(Paths, FollowXDGVariables) {
  test::TempHome home;
  EXPECT_EQ(paths::engineStateDirectory(), home.path() / ".local/share/Halvorn/ZarnTorrent");
  EXPECT_EQ(paths::suiteConfigDirectory(), home.path() / ".config/Halvorn");
  // With no user-dirs.dirs in the home yet, the plain Downloads folder is the answer.
  EXPECT_EQ(paths::downloadsDirectory(), home.path() / "Downloads");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // A relative path in the variable is passed over in favour of the default.
  EXPECT_EQ(paths::dataHome(), home.path() / ".local/share");
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // The file is looked at again on this call, its comment line is skipped and $HOME is expanded.
  EXPECT_EQ(paths::downloadsDirectory(), home.path() / "Fetched");
}

TEST(UserDefaults, PersistsAcrossInstancesAndProcesses) {
  test::TempHome home;
  auto defaults = ZarnUserDefaults::standard();
  EXPECT_EQ(defaults.string("com.halvorn.language"), std::nullopt);
  defaults.set("com.halvorn.language", "tr");
  defaults.set("com.halvorn.flag", true);
  // A fresh instance finds the value, so set has stored it beyond the object it was called on.
  EXPECT_EQ(ZarnUserDefaults::standard().string("com.halvorn.language"), "tr");
  EXPECT_EQ(ZarnUserDefaults::standard().boolean("com.halvorn.flag"), true);
  EXPECT_EQ(ZarnUserDefaults::standard().string("com.halvorn.flag"), std::nullopt);  // wrong type
  // Writers in several processes at once keep each other's keys.
  std::vector<pid_t> children;
  // Eight processes write ten keys each, all into the same store. A writer that saved a stale copy
  // would wipe out keys of the others, and some of the 80 would be missing below.
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int k = 0; k < 10; ++k)
        ZarnUserDefaults::standard().set("com.halvorn.k" + std::to_string(i) + "." + std::to_string(k), k);
      _exit(0);
    }
    children.push_back(pid);
  }
  // All writers must be done before the keys are read. The reading instance dates from before the
  // fork, so it also has to notice what other processes wrote.
  for (pid_t p : children) ::waitpid(p, nullptr, 0);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 10; ++k)
      EXPECT_EQ(defaults.number("com.halvorn.k" + std::to_string(i) + "." + std::to_string(k)), k);
  defaults.remove("com.halvorn.language");
  EXPECT_EQ(defaults.value("com.halvorn.language"), std::nullopt);
  struct stat st{};
  ASSERT_EQ(::stat(defaults.file().c_str(), &st), 0);
  // The stored file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zarn
