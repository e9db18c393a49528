/*
 * Checks how a plug-in manifest is validated, decoded from JSON, encoded again and asked for its
 * permissions. The validation cases each take a fresh manifest from minimal(), which passes as it
 * stands, and change it, so a failure points at the change. validationMessage() turns the throwing
 * validate() into a string, which lets a table compare texts. The decoding test starts from the
 * JSON text kFullManifest instead and replaces, erases or nulls keys in parsed copies of it. The
 * tests share constants but no state that changes, so they can run in any order.
 */
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"

#include <gtest/gtest.h>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Plugins/PluginSDKError.h"

namespace zarn {
namespace {

// Sets just the fields that the decoder requires and leaves the optional ones unset, which is why
// EncodesOnlyWhatIsPresent can expect exactly seven keys from it. The default kind needs no
// script, so validate() passes without a scriptFile; a script kind passed here gives a manifest
// that validate() refuses until a scriptFile is set.
ExternalPluginManifest minimal(ExternalPluginKind kind = ExternalPluginKind::torznabSearch) {
  ExternalPluginManifest m;
  m.id = "demo-plugin";
  m.name = "Demo";
  m.version = "1.0";
  // Empty but present: the decoder insists on the key, while validate() accepts an empty author,
  // as the "valid" case shows.
  m.author = "";
  m.category = TorrentPluginCategory::search;
  m.descriptionEN = "A demo";
  m.kind = kind;
  return m;
}

// The message validate() throws, or "" when it passes.
std::string validationMessage(const ExternalPluginManifest& m) {
  try {
    m.validate();
    return "";
  } catch (const PluginSDKError& e) {
    // Checked here so that each refused case also proves the error's kind and the prefix that
    // errorDescription() puts before the bare message. An exception of another type is not caught
    // and fails the calling test.
    EXPECT_EQ(e.kind(), PluginSDKError::Kind::invalidManifest);
    EXPECT_EQ(e.errorDescription(), "Invalid plugin.json: " + e.value());
    return e.value();
  }
}

const std::string kLength = "Plugin 'id' must be 2\u201364 characters long.";
const std::string kChars =
    "Plugin 'id' may only contain letters, digits, '.', '_' or '-' and must start with a letter or digit.";

TEST(ExternalPluginManifest, ValidateChecksTheRulesInOrder) {
  // A case is a name for the failure output, an edit made in place on a valid manifest, and the
  // exact message expected, with "" for a manifest that passes.
  struct Case {
    const char* what;
    std::function<void(ExternalPluginManifest&)> change;
    std::string message;
  };
  // Begins with the quote that closes the path, so a case supplies the opening words and the path
  // and appends this. For "/bin/sh" the two halves join around the closing quote into one
  // sentence.
  const std::string pathMessageFor = "' \u2014 must stay relative inside plugin folder.";
  // The id is judged without the white space around it: "   a   " is 7 characters long but only 1
  // counts, so the length rule refuses it, while "  demo.id \n" passes. A script path is quoted
  // exactly as written, blanks included. The NUL case gives the length 3 explicitly, because a
  // string built from the bare literal would end after "a". The "name before version" case breaks
  // two rules at once and expects the message of the first, which fixes their order.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"id of 2", [](auto& m) { m.id = "ab"; }, ""},
      {"id of 64", [](auto& m) { m.id = std::string(64, 'a'); }, ""},
      {"id of 1", [](auto& m) { m.id = "a"; }, kLength},
      {"id of 65", [](auto& m) { m.id = std::string(65, 'a'); }, kLength},
      {"id blank but long", [](auto& m) { m.id = "   a   "; }, kLength},
      {"id with white space around", [](auto& m) { m.id = "  demo.id \n"; }, ""},
      {"two dots", [](auto& m) { m.id = "a..b"; }, kChars},
      {"leading dot", [](auto& m) { m.id = ".ab"; }, kChars},
      {"leading hyphen", [](auto& m) { m.id = "-ab"; }, kChars},
      {"leading underscore", [](auto& m) { m.id = "_ab"; }, kChars},
      {"slash", [](auto& m) { m.id = "a/b"; }, kChars},
      {"inner space", [](auto& m) { m.id = "a b"; }, kChars},
      {"dotless i", [](auto& m) { m.id = "ar\u0131za"; }, kChars},
      {"joined", [](auto& m) { m.id = "a1.b_2-c"; }, ""},
      {"blank name", [](auto& m) { m.name = " \t"; }, "Plugin 'name' cannot be empty."},
      {"blank version", [](auto& m) { m.version = "\n"; }, "Plugin 'version' cannot be empty."},
      {"name before version", [](auto& m) { m.name = ""; m.version = ""; }, "Plugin 'name' cannot be empty."},
      {"apiVersion 0", [](auto& m) { m.apiVersion = 0; }, "Unsupported plugin apiVersion 0. Supported versions: 1\u20132."},
      {"apiVersion 3", [](auto& m) { m.apiVersion = 3; }, "Unsupported plugin apiVersion 3. Supported versions: 1\u20132."},
      {"apiVersion 1", [](auto& m) { m.apiVersion = 1; }, ""},
      {"apiVersion 2", [](auto& m) { m.apiVersion = 2; }, ""},
      {"absolute script", [=](auto& m) { m.scriptFile = "/bin/sh"; }, "Invalid scriptFile path '/bin/sh" + pathMessageFor},
      {"tilde script", [=](auto& m) { m.scriptFile = "~/x.sh"; }, "Invalid scriptFile path '~/x.sh" + pathMessageFor},
      {"dots between folders", [=](auto& m) { m.scriptFile = "a/../b.sh"; },
       "Invalid scriptFile path 'a/../b.sh" + pathMessageFor},
      {"backslash", [=](auto& m) { m.scriptFile = "a\\b.sh"; }, "Invalid scriptFile path 'a\\b.sh" + pathMessageFor},
      {"blank script quoted as written", [=](auto& m) { m.scriptFile = "  "; },
       "Invalid scriptFile path '  " + pathMessageFor},
      {"NUL", [=](auto& m) { m.scriptFile = std::string("a\0b", 3); },
       "Invalid scriptFile path '" + std::string("a\0b", 3) + pathMessageFor},
      {"sub-folder script", [](auto& m) { m.scriptFile = "bin/run.py"; }, ""},
      {"script search without script", [](auto& m) { m.kind = ExternalPluginKind::scriptSearch; m.id = " x1 "; },
       "Executable plugin ' x1 ' must specify 'scriptFile'."},
      {"hook without script", [](auto& m) { m.kind = ExternalPluginKind::completionHook; },
       "Executable plugin 'demo-plugin' must specify 'scriptFile'."},
      {"automation with script", [](auto& m) { m.kind = ExternalPluginKind::scriptAutomation; m.scriptFile = "h.sh"; },
       ""},
      {"torznab without script", [](auto& m) { m.kind = ExternalPluginKind::torznabSearch; }, ""},
  };
  for (const auto& c : cases) {
    // A new manifest for each case, so that one edit cannot hide or cause the result of the next.
    auto m = minimal();
    c.change(m);
    EXPECT_EQ(validationMessage(m), c.message) << c.what;
  }
  // validate() is callable on a const manifest, so trimming serves the judgement alone and the id
  // stays as it was. The installer is where a trimmed id appears, as the package tests show with "
  // spaced-id".
  auto kept = minimal();
  kept.id = "  demo.id \n";
  kept.validate();
  EXPECT_EQ(kept.id, "  demo.id \n") << "the manifest keeps the id as written";
}

// One row per kind, in the order of allExternalPluginKinds, with what the kind alone decides. A
// kind added to the list fails the size check until it gets a row here, which makes its author
// state whether it needs execution trust.
TEST(ExternalPluginManifest, KindTable) {
  using K = ExternalPluginKind;
  using P = PluginPermission;
  struct Row {
    K kind;
    const char* raw;
    const char* badge;
    bool search;
    bool trust;
    // The permissions a manifest of this kind has when it declares none. Vectors compare element
    // by element, so the order inside a row matters.
    std::vector<P> implied;
  };
  const Row rows[] = {
      {K::socks5Proxy, "socks5Proxy", "SOCKS5", false, false, {P::network, P::proxy}},
      {K::httpProxy, "httpProxy", "HTTP Proxy", false, false, {P::network, P::proxy}},
      {K::torznabSearch, "torznabSearch", "Torznab", true, false, {P::network}},
      {K::jsonSearch, "jsonSearch", "JSON Search", true, false, {P::network}},
      {K::rssSearch, "rssSearch", "RSS Search", true, false, {P::network}},
      {K::htmlSearch, "htmlSearch", "HTML Search", true, false, {P::network}},
      {K::scriptSearch, "scriptSearch", "Script Search", true, true, {P::network, P::execute}},
      {K::trackerList, "trackerList", "Tracker Pack", false, false, {P::trackers}},
      {K::webhook, "webhook", "Webhook", false, false, {P::network, P::events}},
      {K::completionHook, "completionHook", "Shell Hook", false, true, {P::execute, P::events}},
      {K::scriptAutomation, "scriptAutomation", "Script Hook", false, true, {P::execute, P::events}},
  };
  // Fatal, because the loop indexes allExternalPluginKinds by row number and would read past the
  // end of a shorter list.
  ASSERT_EQ(std::size(rows), allExternalPluginKinds.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allExternalPluginKinds[i], r.kind);
    EXPECT_EQ(rawValue(r.kind), r.raw);
    EXPECT_EQ(externalPluginKindFromRaw(r.raw), r.kind);
    EXPECT_EQ(displayBadge(r.kind), r.badge);
    EXPECT_EQ(isSearchKind(r.kind), r.search) << r.raw;
    EXPECT_EQ(requiresExecutionTrust(r.kind), r.trust) << r.raw;
    auto m = minimal(r.kind);
    // The member must give the same answer as the free function does for the manifest's kind.
    EXPECT_EQ(m.requiresExecutionTrust(), r.trust);
    EXPECT_EQ(m.effectivePermissions(), r.implied) << r.raw;
  }
  // Raw names match only in their exact letter case; a near miss gives an empty optional and no
  // fallback value. The automatic runtime is spelled "auto" in JSON, a word that C++ reserves and
  // so cannot be the enumerator's name.
  EXPECT_EQ(externalPluginKindFromRaw("ScriptSearch"), std::nullopt);
  EXPECT_EQ(pluginRuntimeKindFromRaw("auto"), PluginRuntimeKind::automatic);
  EXPECT_EQ(rawValue(PluginRuntimeKind::automatic), "auto");
  EXPECT_EQ(pluginRuntimeKindFromRaw("qbittorrentPy"), PluginRuntimeKind::qbittorrentPy);
  EXPECT_EQ(pluginRuntimeKindFromRaw("Auto"), std::nullopt);
  EXPECT_EQ(torrentPluginCategoryFromRaw("automation"), TorrentPluginCategory::automation);
  EXPECT_EQ(pluginPermissionFromRaw("keychain"), PluginPermission::keychain);
  EXPECT_EQ(pluginFieldKindFromRaw("choice"), PluginFieldKind::choice);
  EXPECT_EQ(pluginFieldKindFromRaw("Secret"), std::nullopt);
}

// Three sources are merged: what the kind implies, what the manifest declares, and keychain when a
// config field is secret. The result has no duplicates and a fixed order that does not follow the
// declaration.
TEST(ExternalPluginManifest, EffectivePermissionsAreCanonicalAndUnique) {
  auto webhook = minimal(ExternalPluginKind::webhook);
  // Declared as events, network, events, and returned as network, events: the repeat is gone and
  // the order is the canonical one.
  webhook.permissions = {{PluginPermission::events, PluginPermission::network, PluginPermission::events}};
  EXPECT_EQ(webhook.effectivePermissions(), (std::vector{PluginPermission::network, PluginPermission::events}));

  auto trackers = minimal(ExternalPluginKind::trackerList);
  // No permission is declared here. The kind brings trackers, and the secret field alone is enough
  // to add keychain.
  trackers.configFields = {{PluginConfigField{"token", "Token", "Anahtar", "", PluginFieldKind::secret, "", {}}}};
  EXPECT_EQ(trackers.effectivePermissions(), (std::vector{PluginPermission::trackers, PluginPermission::keychain}));

  auto declared = minimal(ExternalPluginKind::torznabSearch);
  // network is not declared but comes from the kind; the three declared ones follow in canonical
  // order, so proxy moves from last to second place.
  declared.permissions = {{PluginPermission::events, PluginPermission::keychain, PluginPermission::proxy}};
  EXPECT_EQ(declared.effectivePermissions(),
            (std::vector{PluginPermission::network, PluginPermission::proxy, PluginPermission::keychain,
                         PluginPermission::events}));
}

// Gives a value to each of the 7 required and 13 optional keys that the test below goes through,
// so the one key a case changes is the only possible cause of a failure. The extra "unknownKey"
// shows that unknown keys are ignored.
const char* kFullManifest = R"({
  "apiVersion": 2, "id": "full", "name": "Full", "version": "2.1", "author": "Me",
  "homepageURL": "https://example.invalid", "category": "automation", "descriptionEN": "en",
  "descriptionTR": "tr", "symbolName": "star", "kind": "scriptAutomation",
  "permissions": ["events", "network"],
  "configFields": [{"id": "mode", "labelEN": "Mode", "labelTR": "Kip", "placeholder": "",
                    "kind": "choice", "defaultValue": "a", "choices": ["a", "b"]}],
  "trackers": ["udp://127.0.0.1:1/announce"], "scriptFile": "hook.sh", "runtime": "bash",
  "endpointURL": "http://127.0.0.1/", "defaultCategory": "linuxISO", "timeoutSeconds": 45,
  "jsonMapping": {"itemsPath": "data.items", "titleKey": "t", "downloadURLKey": "u", "infoHashKey": "h",
                  "sizeBytesKey": "s", "seedersKey": "se", "leechersKey": "le", "dateKey": "d"},
  "unknownKey": {"ignored": true}
})";

// Decoding is strict about what is present and lenient about what may be absent. A wrong type, an
// unknown enum name or a missing required key throws JSONDecodeError, while an optional key that
// is null leaves its field unset.
TEST(ExternalPluginManifest, DecodesEveryKeyStrictly) {
  auto m = ExternalPluginManifest::decode(std::string_view(kFullManifest));
  EXPECT_EQ(m.apiVersion, 2);
  EXPECT_EQ(m.category, TorrentPluginCategory::automation);
  EXPECT_EQ(m.kind, ExternalPluginKind::scriptAutomation);
  // The field keeps the order in which the permissions were written; sorting happens only in
  // effectivePermissions().
  EXPECT_EQ(m.permissions, (std::vector{PluginPermission::events, PluginPermission::network}));
  ASSERT_TRUE(m.configFields);
  EXPECT_EQ((*m.configFields)[0].choices, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*m.configFields)[0].kind, PluginFieldKind::choice);
  EXPECT_EQ(m.runtime, PluginRuntimeKind::bash);
  EXPECT_EQ(m.defaultCategory, TorrentCategory::linuxISO);
  EXPECT_EQ(m.timeoutSeconds, 45) << "kept as written; the runner clamps it";
  ASSERT_TRUE(m.jsonMapping);
  EXPECT_EQ(m.jsonMapping->itemsPath, "data.items");
  EXPECT_EQ(m.jsonMapping->dateKey, "d");
  // The round trip compares whole manifests, so a field that encode() forgets shows up here. The
  // unknown key was never stored and does not disturb the comparison.
  EXPECT_EQ(ExternalPluginManifest::decode(m.encode()), m);

  // Each change makes the whole manifest undecodable.
  const std::pair<const char*, const char*> broken[] = {
      {"kind", R"("kind": "shellScript")"},
      {"category", R"("category": "Search")"},
      {"runtime", R"("runtime": "python")"},
      {"defaultCategory", R"("defaultCategory": "linuxiso")"},
      {"permissions", R"("permissions": ["network", "root"])"},
      {"timeoutSeconds", R"("timeoutSeconds": "10")"},
      {"apiVersion", R"("apiVersion": 1.5)"},
      {"jsonMapping", R"("jsonMapping": {"itemsPath": "", "titleKey": "t"})"},
      {"jsonMapping", R"("jsonMapping": "data.items")"},
      {"trackers", R"("trackers": "udp://x")"},
      {"homepageURL", R"("homepageURL": 3)"},
      {"configFields", R"("configFields": [{"id": "x", "labelEN": "", "labelTR": "", "placeholder": "",
                                          "kind": "text", "defaultValue": ""}])"},
      {"configFields", R"("configFields": [{"id": "x", "labelEN": "", "labelTR": "", "placeholder": "",
                                          "kind": "password", "defaultValue": "", "choices": []}])"},
  };
  // The fragment is wrapped in braces to make it parseable, and its value then overwrites that one
  // key in a fresh copy of the full document. Nothing is converted or skipped on decoding: 1.5 is
  // not rounded, "10" does not become a number, and one unknown permission spoils the whole list.
  for (const auto& [key, replacement] : broken) {
    auto doc = parseJSON(kFullManifest);
    auto patch = parseJSON(std::string("{") + replacement + "}");
    doc[key] = patch[key];
    EXPECT_THROW(ExternalPluginManifest::decode(doc), JSONDecodeError) << replacement;
  }
  for (const char* required : {"id", "name", "version", "author", "category", "descriptionEN", "kind"}) {
    auto doc = parseJSON(kFullManifest);
    doc.erase(required);
    EXPECT_THROW(ExternalPluginManifest::decode(doc), JSONDecodeError) << required;
    // Indexing puts the erased key back, now as null, which must be refused just like a missing
    // one.
    doc[required] = nullptr;
    EXPECT_THROW(ExternalPluginManifest::decode(doc), JSONDecodeError) << required << " null";
  }
  // All the optional keys are nulled together; the document still decodes because the required
  // ones are untouched.
  auto nulls = parseJSON(kFullManifest);
  for (const char* optional : {"apiVersion", "homepageURL", "descriptionTR", "symbolName", "permissions",
                               "configFields", "trackers", "scriptFile", "runtime", "endpointURL", "jsonMapping",
                               "defaultCategory", "timeoutSeconds"}) {
    nulls[optional] = nullptr;
  }
  auto withoutOptionals = ExternalPluginManifest::decode(nulls);
  EXPECT_FALSE(withoutOptionals.apiVersion);
  EXPECT_FALSE(withoutOptionals.runtime);
  EXPECT_FALSE(withoutOptionals.timeoutSeconds);
  EXPECT_FALSE(withoutOptionals.jsonMapping);
  // JSON of the wrong shape and text that is not JSON at all raise the same exception type, so a
  // caller needs a single catch.
  EXPECT_THROW(ExternalPluginManifest::decode(std::string_view("[]")), JSONDecodeError);
  EXPECT_THROW(ExternalPluginManifest::decode(std::string_view("{")), JSONDecodeError);
}

TEST(ExternalPluginManifest, EncodesOnlyWhatIsPresent) {
  auto m = minimal(ExternalPluginKind::trackerList);
  auto json = m.encode();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // Unset optional fields are left out, not written as null. The names are expected in
  // alphabetical order, the order in which items() yields them here.
  EXPECT_EQ(keys, (std::vector<std::string>{"author", "category", "descriptionEN", "id", "kind", "name", "version"}));
  EXPECT_EQ(json["kind"], "trackerList");
  EXPECT_EQ(ExternalPluginManifest::decode(json), m);
  // Setting the runtime to automatic makes the key appear, so an explicit "auto" stays distinct
  // from a runtime that was never given.
  m.runtime = PluginRuntimeKind::automatic;
  EXPECT_EQ(m.encode()["runtime"], "auto");
}

}  // namespace
}  // namespace zarn
