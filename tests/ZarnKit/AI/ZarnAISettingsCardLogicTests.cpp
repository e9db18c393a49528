/*
 * Table tests for the logic behind the AI settings card, with no widgets or network involved.
 * Hand-built model rows, provider entries and configurations go into free functions, and the tests
 * compare what comes back: the new provider, endpoint and model, the quick-pick tiles, the chips
 * with their tints, and the composed English and Turkish texts. Tests that expect a gateway
 * endpoint hold a GatewayEnvironment, because that address is read from an environment variable.
 */
#include "ZarnKit/AI/ZarnAISettingsCardLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace zarn {
namespace {

using namespace ZarnAISettingsCardLogic;

// Leaves all flags and optional fields at their defaults, so a test sets only what it is about.
// The display name is built from row.id because the id parameter has already been moved from.
ZarnUnifiedModelRowItem cardRow(std::string id, std::string api, std::string provider = "openai") {
  ZarnUnifiedModelRowItem row;
  row.id = std::move(id);
  row.apiModelId = std::move(api);
  row.displayName = row.id + " name";
  row.providerId = std::move(provider);
  return row;
}

ZarnAIProviderSpec cardProvider(std::string id, std::string base, std::string chat, std::string format) {
  ZarnAIProviderSpec entry;
  entry.id = std::move(id);
  entry.defaultBaseUrl = std::move(base);
  entry.chatPath = std::move(chat);
  entry.apiFormat = std::move(format);
  return entry;
}

// Sets the gateway address for as long as the object lives, so it has to be created before any
// expected or actual endpoint is worked out. The address ends in a slash on purpose: the expected
// endpoints have just one slash before v1.
struct GatewayEnvironment {
  GatewayEnvironment() { ::setenv("HALVORN_API_URL", "http://127.0.0.1:9/", 1); }
  ~GatewayEnvironment() { ::unsetenv("HALVORN_API_URL"); }
};

// A model name selects the row if it equals the row's id, API id or Ollama tag, ignoring case and
// surrounding whitespace. It must match in full: "qwen" is only part of each name and does not
// count, and an empty name selects nothing.
TEST(AISettingsCardLogic, RowSelection) {
  auto row = cardRow("catalog/Qwen", "qwen-api", "ollama");
  row.ollamaTag = "Qwen3:8B";
  struct Case {
    const char* model;
    bool selected;
  };
  const Case cases[] = {{"qwen-api", true},  {"  QWEN-API\n", true}, {"catalog/qwen", true}, {"qwen3:8b", true},
                        {"qwen", false},     {"", false},            {"qwen3:8b ", true}};
  for (const auto& c : cases) EXPECT_EQ(isRowSelected(row, c.model), c.selected) << "'" << c.model << "'";
}

TEST(AISettingsCardLogic, ApplyModelSelectionTable) {
  GatewayEnvironment gateway;
  const std::string gatewayChat = "http://127.0.0.1:9/v1/ai/chat/completions";
  const std::string openAIChat = ZarnAIProvider(ZarnAIProvider::openAI).defaultEndpoint();
  ZarnAIModelCatalogDocument document;
  document.providers = {cardProvider("lmstudio", "http://127.0.0.1:1234/v1/", "/chat/completions", "openai-compatible"),
                        cardProvider("groq", "https://groq.example/openai/v1/", "/chat/completions", "openai-compatible"),
                        cardProvider("anthropic", "https://anthropic.example/v1", "/messages", "anthropic")};
  auto managed = cardRow("halvorn/halvorn-doc-fast", "halvorn-doc-fast", "halvorn");
  managed.isHalvornManaged = true;
  // The provider is in capitals to check that it is compared without regard to case. The row has
  // an API id as well as a tag, and the tag is what must end up as the model.
  auto ollama = cardRow("catalog/qwen", "qwen-api", "OLLAMA");
  ollama.isLocal = true;
  ollama.ollamaTag = "qwen3:8b";
  auto ollamaUntagged = cardRow("ollama/llama3", "llama3", "ollama");
  ollamaUntagged.isLocal = true;
  auto lmstudio = cardRow("lmstudio/phi", "phi", "lmstudio");
  lmstudio.isLocal = true;
  // This provider is local but not in the document, so its endpoint cannot be looked up and falls
  // back to the one on port 1234.
  auto unknownLocal = cardRow("jan/x", "x", "jan");
  unknownLocal.isLocal = true;
  const auto groq = cardRow("groq/llama", "llama-70b", "groq");
  const auto anthropic = cardRow("anthropic/claude", "claude", "anthropic");
  const auto missing = cardRow("nowhere/m", "m", "nowhere");

  // "x" and "y" stand in for the old endpoint and model. No expected endpoint is "x" and no
  // expected model is "y", so a value carried over from the old configuration fails the test.
  const ZarnAIConfig onGateway{ZarnAIProvider::halvornCredits, "x", "y"};
  const ZarnAIConfig onOpenAI{ZarnAIProvider::openAI, "x", "y"};
  const ZarnAIConfig onOllama{ZarnAIProvider::ollamaLocal, "x", "y"};
  struct Case {
    const char* name;
    ZarnUnifiedModelRowItem row;
    ZarnAIConfig current;
    ZarnAIConfig expected;
  };
  // The current provider matters only for cloud rows. The same groq row stays on the gateway if
  // the user is on it, and otherwise goes to the provider's own URL under openAI. A provider that
  // has another format or is not in the catalogue gets the default OpenAI endpoint. Managed rows
  // go to the gateway and local rows to their local server, whatever was set before.
  const Case cases[] = {
      {"managed from Ollama", managed, onOllama, {ZarnAIProvider::halvornCredits, gatewayChat, "halvorn-doc-fast"}},
      {"managed from OpenAI", managed, onOpenAI, {ZarnAIProvider::halvornCredits, gatewayChat, "halvorn-doc-fast"}},
      {"ollama tag, capital provider", ollama, onGateway,
       {ZarnAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "qwen3:8b"}},
      {"ollama without tag", ollamaUntagged, onGateway,
       {ZarnAIProvider::ollamaLocal, "http://127.0.0.1:11434/api/chat", "llama3"}},
      {"local catalogue provider, one slash", lmstudio, onGateway,
       {ZarnAIProvider::openAI, "http://127.0.0.1:1234/v1/chat/completions", "phi"}},
      {"local provider not in catalogue", unknownLocal, onGateway,
       {ZarnAIProvider::openAI, "http://127.0.0.1:1234/v1/chat/completions", "x"}},
      {"cloud keeps the gateway", groq, onGateway, {ZarnAIProvider::halvornCredits, gatewayChat, "llama-70b"}},
      {"cloud openai-compatible", groq, onOpenAI,
       {ZarnAIProvider::openAI, "https://groq.example/openai/v1/chat/completions", "llama-70b"}},
      {"cloud other format", anthropic, onOllama, {ZarnAIProvider::openAI, openAIChat, "claude"}},
      {"cloud provider missing", missing, onOpenAI, {ZarnAIProvider::openAI, openAIChat, "m"}},
  };
  for (const auto& c : cases) {
    const auto config = applyModelSelection(c.row, c.current, document);
    EXPECT_EQ(config.provider, c.expected.provider) << c.name;
    EXPECT_EQ(config.endpointURL, c.expected.endpointURL) << c.name;
    EXPECT_EQ(config.model, c.expected.model) << c.name;
  }
}

TEST(AISettingsCardLogic, SelectProvider) {
  GatewayEnvironment gateway;
  struct Case {
    ZarnAIProvider provider;
    bool hasLocal;
    const char* endpoint;
    const char* model;
    ZarnAIModelFilterCategory category;
  };
  // Having local models changes only the category for Ollama, from local to installed. A null
  // endpoint means that the provider's own default is expected.
  const Case cases[] = {
      {ZarnAIProvider::ollamaLocal, false, "http://127.0.0.1:11434/api/chat", "llama3.2", ZarnAIModelFilterCategory::local},
      {ZarnAIProvider::ollamaLocal, true, "http://127.0.0.1:11434/api/chat", "llama3.2",
       ZarnAIModelFilterCategory::installed},
      {ZarnAIProvider::openAI, true, nullptr, "gpt-4o-mini", ZarnAIModelFilterCategory::cloud},
      {ZarnAIProvider::halvornCredits, false, "http://127.0.0.1:9/v1/ai/chat/completions", "halvorn-auto",
       ZarnAIModelFilterCategory::halvorn},
  };
  for (const auto& c : cases) {
    const auto choice = selectProvider(c.provider, c.hasLocal);
    EXPECT_EQ(choice.config.provider, c.provider);
    // The null test has to come first, since a std::string must not be built from a null pointer.
    EXPECT_EQ(choice.config.endpointURL, c.endpoint ? std::string(c.endpoint) : c.provider.defaultEndpoint());
    EXPECT_EQ(choice.config.model, c.model);
    EXPECT_EQ(choice.category, c.category);
  }
}

// Each tile points to a row by its index. A slot for which no row fits gives no tile, so the
// number of tiles varies with the rows.
TEST(AISettingsCardLogic, QuickPickSlots) {
  auto installed = cardRow("lmstudio/phi", "phi", "lmstudio");
  installed.isLocal = installed.isInstalledLocally = true;
  auto qwen = cardRow("ollama/qwen3:8b", "qwen3:8b", "ollama");
  qwen.isLocal = true;
  // The capitals check that a candidate is found whatever the case of its id.
  const auto mini = cardRow("OpenAI/GPT-5-Mini", "gpt-5-mini");
  // The id says nothing about the model, so only the API id can bring this row into the
  // mostCapable slot.
  const auto viaAPI = cardRow("other/id", "openai/gpt-5");
  const auto router = cardRow("halvorn/halvorn-auto", "halvorn-auto", "halvorn");

  struct Case {
    const char* name;
    std::vector<ZarnUnifiedModelRowItem> rows;
    const char* model;
    std::vector<std::pair<QuickPickSlot, std::string>> tiles;  // slot and the row's id
    std::vector<bool> selected;
  };
  using S = QuickPickSlot;
  // One row may fill two slots: without a router row, mini takes autoRouter as well as
  // fastEconomical, and both tiles then show as selected. In the last case qwen comes first in the
  // list, yet the installed row takes the local slot.
  const Case cases[] = {
      {"no rows", {}, "", {}, {}},
      {"mini fills auto and fast", {mini}, "openai/gpt-5-mini",
       {{S::autoRouter, mini.id}, {S::fastEconomical, mini.id}}, {true, true}},
      {"candidate through API id", {router, viaAPI, qwen}, "halvorn-auto",
       {{S::autoRouter, router.id}, {S::mostCapable, viaAPI.id}, {S::freeLocal, qwen.id}}, {true, false, false}},
      {"installed row wins the local slot", {qwen, installed}, " PHI ", {{S::freeLocal, installed.id}}, {true}},
  };
  for (const auto& c : cases) {
    const auto tiles = quickPickTiles(c.rows, c.model, ZarnLanguage::en);
    // Has to stop the test on a mismatch, because the loop below uses one index for three lists.
    ASSERT_EQ(tiles.size(), c.tiles.size()) << c.name;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      EXPECT_EQ(tiles[i].slot, c.tiles[i].first) << c.name;
      EXPECT_EQ(c.rows[tiles[i].rowIndex].id, c.tiles[i].second) << c.name;
      EXPECT_EQ(tiles[i].selected, c.selected[i]) << c.name;
    }
  }

  // The row is local but not marked as installed, so the tile says "Offline"; the installed row
  // below gets the "ready" badge instead.
  const auto en = quickPickTiles({qwen}, "", ZarnLanguage::en);
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(en[0].badge, "Offline");
  EXPECT_EQ(en[0].description, "Runs free on your computer when Ollama is open.");
  const auto ready = quickPickTiles({installed}, "", ZarnLanguage::tr);
  EXPECT_EQ(ready[0].badge, "Bu bilgisayarda hazır");
  EXPECT_EQ(ready[0].title, "Ücretsiz (Yerel)");
  // Being selected replaces the "ready" badge and its tint but leaves the title alone.
  const auto picked = quickPickTiles({installed}, "phi", ZarnLanguage::tr);
  EXPECT_EQ(picked[0].badge, "\u2713 Seçili");
  EXPECT_EQ(picked[0].badgeTint, Tint::success);
  EXPECT_EQ(picked[0].title, "Ücretsiz (Yerel)");
  const auto capable = quickPickTiles({viaAPI}, "", ZarnLanguage::en);
  EXPECT_EQ(capable[0].badgeTint, Tint::accent);
  EXPECT_EQ(capable[0].title, "Most Capable");

  EXPECT_EQ(activeModelBadge({}, "", ZarnLanguage::en), "Active: Halvorn Auto");
  // A model with no matching row is shown just as it was typed, which is why the expected text has
  // two spaces after the colon. A name that does match is trimmed for the search and replaced by
  // the row's display name.
  EXPECT_EQ(activeModelBadge({}, " custom ", ZarnLanguage::tr), "Aktif:  custom ");
  EXPECT_EQ(activeModelBadge({mini}, " gpt-5-mini ", ZarnLanguage::en), "Active: OpenAI/GPT-5-Mini name");
}

TEST(AISettingsCardLogic, PriceChips) {
  using P = ZarnAIModelPricing;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool local;
    bool router;
    std::optional<P> pricing;
    const char* en;
    const char* tr;
  };
  // Local is decided before router and router before price: the first two rows cost 10, which
  // alone would be Premium. A zero input price is free only if the output costs nothing either, so
  // 0 and 2 give "Very Economical". The Standard band includes 4 itself, while 4.01 is already
  // Premium. NaN compares false with every limit and so ends in the last band.
  const Case cases[] = {
      {true, false, P{.inputPer1M = 10}, "Free · Local", "Ücretsiz · Yerel"},
      {false, true, P{.inputPer1M = 10}, "Smart · Economical", "Akıllı · Ekonomik"},
      {false, false, std::nullopt, "Credits / API", "Kredi / Anahtar"},
      {false, false, P{}, "Free", "Ücretsiz"},
      {false, false, P{.inputPer1M = 0, .outputPer1M = 0}, "Free", "Ücretsiz"},
      {false, false, P{.inputPer1M = 0, .outputPer1M = 2}, "Very Economical", "Çok Ekonomik"},
      {false, false, P{.inputPer1M = 0.35}, "Very Economical", "Çok Ekonomik"},
      {false, false, P{.inputPer1M = 1.25}, "Economical", "Ekonomik"},
      {false, false, P{.inputPer1M = 4}, "Standard", "Standart"},
      {false, false, P{.inputPer1M = 4.01}, "Premium", "Üst Düzey"},
      {false, false, P{.inputPer1M = nan}, "Premium", "Üst Düzey"},
  };
  for (const auto& c : cases) {
    auto row = cardRow("a", "b");
    row.isLocal = c.local;
    row.isManagedAutoRouter = c.router;
    row.pricing = c.pricing;
    EXPECT_EQ(priceChip(row, ZarnLanguage::en).text, c.en);
    EXPECT_EQ(priceChip(row, ZarnLanguage::tr).text, c.tr);
    // The tint depends only on whether the row is local, not on the price band.
    EXPECT_EQ(priceChip(row, ZarnLanguage::en).tint, c.local ? Tint::success : Tint::textSecondary);
  }
}

TEST(AISettingsCardLogic, RAMAndCapabilityChips) {
  struct Case {
    std::optional<double> minRam;
    ZarnAIRamFit fit;
    std::optional<std::int64_t> size;
    std::optional<Chip> chip;
  };
  // The RAM figure comes first, rounded to whole gigabytes with halves going up: 7.5 gives 8 and
  // 2.5 gives 3. The file size is used only when RAM is missing or 0, in units of 1024³ bytes, so
  // 4,700,000,000 bytes become 4.4 GB. With a size of 0 as well there is no chip.
  const Case cases[] = {
      {7.5, ZarnAIRamFit::comfortable, std::nullopt, Chip{"8+ GB RAM", Tint::success}},
      {2.5, ZarnAIRamFit::tight, std::nullopt, Chip{"3+ GB RAM", Tint::warning}},
      {16, ZarnAIRamFit::exceeds, 100, Chip{"16+ GB RAM", Tint::danger}},
      {1, ZarnAIRamFit::cloud, std::nullopt, Chip{"1+ GB RAM", Tint::textSecondary}},
      {0, ZarnAIRamFit::cloud, 4'700'000'000, Chip{"4.4 GB", Tint::success}},
      {std::nullopt, ZarnAIRamFit::cloud, 4'700'000'000, Chip{"4.4 GB", Tint::success}},
      {std::nullopt, ZarnAIRamFit::cloud, 0, std::nullopt},
      {1e300, ZarnAIRamFit::exceeds, std::nullopt, Chip{"9223372036854775807+ GB RAM", Tint::danger}},
      {std::numeric_limits<double>::infinity(), ZarnAIRamFit::exceeds, std::nullopt,
       Chip{"9223372036854775807+ GB RAM", Tint::danger}},
  };
  for (const auto& c : cases) {
    auto row = cardRow("a", "b");
    row.minRamGb = c.minRam;
    row.ramFit = c.fit;
    row.localSizeBytes = c.size;
    EXPECT_EQ(ramChip(row), c.chip);
  }
  // This is 2^63, one more than the largest int64. Converting it directly would be undefined
  // behaviour, so values out of range are held at the nearest limit and NaN becomes 0.
  EXPECT_EQ(roundedGigabytes(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(roundedGigabytes(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(roundedGigabytes(std::nan("")), 0);

  struct Capability {
    bool vision;
    bool reasoning;
    std::optional<Chip> en;
    const char* tr;
  };
  // Reasoning sets the accent tint, with or without vision; vision alone keeps the secondary one.
  const Capability capabilities[] = {
      {true, true, Chip{"Vision & Deep Thinking", Tint::accent}, "Görsel & Derin Düşünme"},
      {true, false, Chip{"Vision", Tint::textSecondary}, "Görsel"},
      {false, true, Chip{"Deep Thinking", Tint::accent}, "Derin Düşünme"},
      {false, false, std::nullopt, nullptr},
  };
  for (const auto& c : capabilities) {
    auto row = cardRow("a", "b");
    row.supportsVision = c.vision;
    row.supportsReasoning = c.reasoning;
    // Set in every case to show that tool support adds no text: the last case still expects no
    // chip.
    row.supportsTools = true;
    EXPECT_EQ(capabilityChip(row, ZarnLanguage::en), c.en);
    const auto tr = capabilityChip(row, ZarnLanguage::tr);
    EXPECT_EQ(tr.has_value(), c.tr != nullptr);
    // Checks both sides, so a mismatch already reported above does not lead to reading an empty
    // optional or a null string.
    if (tr && c.tr) {
      EXPECT_EQ(tr->text, c.tr);
    }
  }
}

TEST(AISettingsCardLogic, ComposedTexts) {
  EXPECT_EQ(allModelsTitle(57, ZarnLanguage::en), "Browse & search all models (57 models)");
  // The count is put in as it is, with no singular form for 1 and no thousands separator in 1000.
  EXPECT_EQ(allModelsTitle(1, ZarnLanguage::en), "Browse & search all models (1 models)");
  EXPECT_EQ(allModelsTitle(1000, ZarnLanguage::tr), "Tüm modelleri gör ve ara (1000 model)");
  EXPECT_EQ(catalogSummaryLine("X", 42, 3, ZarnLanguage::en), "X · 42 models · 3 local installed");
  EXPECT_EQ(catalogSummaryLine("X", 42, 3, ZarnLanguage::tr), "X · 42 model · 3 yerel yüklü");
  EXPECT_EQ(catalogSummaryLine("v", 0, 0, ZarnLanguage::en), "v · 0 models · 0 local installed");
  EXPECT_EQ(catalogSummaryLine("v", 1, 0, ZarnLanguage::en), "v · 1 models · 0 local installed");

  struct Key {
    const char* input;
    std::optional<std::string> saved;
  };
  // Only whitespace at the ends is removed, so the space inside "sk-a b" stays. Input that is
  // empty or blank gives nullopt, which tells the caller there is no key to save.
  const Key keys[] = {{" \tsk-a b\n", "sk-a b"}, {"  \n\t", std::nullopt}, {"", std::nullopt}, {"k", "k"}};
  for (const auto& k : keys) EXPECT_EQ(keyToSave(k.input), k.saved) << "'" << k.input << "'";
}

}  // namespace
}  // namespace zarn
