/*
 * Checks how the catalogue document, the models found on local servers and a fixed set of managed
 * models become one ordered list of rows. Small helpers make the input entries, buildRows merges
 * them, and ids reduces the result to row ids, so one comparison covers content, order and
 * duplicates. Most later checks index into that list, so a change in ordering also moves the rows
 * they read. The last tests cover the filter that picks rows, the category names and the host
 * memory reading. Language and memory size are arguments, which keeps the row tests independent of
 * the machine.
 */
#include "ZarnKit/AI/ZarnUnifiedCatalogBuilder.h"

#include <gtest/gtest.h>

#include <limits>

#include "ZarnKit/AI/ZarnAISettingsCardLogic.h"

namespace zarn {
namespace {

using Logic = ZarnAIModelFilterCategory;

// Some of the fixed fields are checked as well: the family comes back as the lone tag "fam", and
// the Turkish summary as "özet". The default order of 0 leaves a row at the base priority of its
// group.
ZarnAIModelSpec catalogModel(std::string id, std::string provider, std::string api, std::string name,
                             std::string deployment = "cloud", std::int64_t order = 0) {
  ZarnAIModelSpec entry;
  entry.id = std::move(id);
  entry.providerId = std::move(provider);
  entry.apiModelId = std::move(api);
  entry.displayName = std::move(name);
  entry.deployment = std::move(deployment);
  entry.vendor = "Vendor";
  entry.family = "fam";
  entry.sortOrder = order;
  entry.contextWindow = 1000;
  entry.summary = {"özet", "summary"};
  return entry;
}

ZarnAIDiscoveredLocalModel discovered(std::string provider, std::string api, std::optional<std::int64_t> size = {},
                                      std::optional<ZarnAIModelSpec> match = {}) {
  ZarnAIDiscoveredLocalModel model;
  // Built before provider is moved from on the next line; after that its contents can no longer be
  // relied on.
  model.id = provider + "/" + api;
  model.providerId = std::move(provider);
  model.apiModelId = api;
  model.displayName = api;
  model.sizeBytes = size;
  model.catalogMatch = std::move(match);
  return model;
}

std::vector<std::string> ids(const std::vector<ZarnUnifiedModelRowItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

using ZarnUnifiedCatalogBuilder::buildRows;

// With no input at all the managed rows still appear, in a fixed order, so the tests below find
// their own rows from index 3 on unless a lower priority sorts ahead.
TEST(UnifiedCatalogBuilder, ManagedRowsAlone) {
  const auto rows = buildRows({}, {}, ZarnLanguage::en, 16);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"halvorn/halvorn-auto", "halvorn/halvorn-agent-pro",
                                                 "halvorn/halvorn-doc-fast"}));
  EXPECT_EQ(rows[0].displayName, "Halvorn Auto (Smart Cost Router)");
  EXPECT_TRUE(rows[0].isManagedAutoRouter);
  EXPECT_EQ(rows[0].contextWindow, 200000);
  EXPECT_EQ(rows[2].contextWindow, 128000);
  EXPECT_FALSE(rows[2].supportsReasoning);
  EXPECT_TRUE(rows[2].supportsTools);
  EXPECT_EQ(rows[1].tags, (std::vector<std::string>{"halvorn", "agent", "pro", "coding", "vision", "tools"}));
  const auto tr = buildRows({}, {}, ZarnLanguage::tr, 16);
  EXPECT_EQ(tr[0].displayName, "Halvorn Auto (Akıllı Maliyet Yönlendirici)");
  EXPECT_EQ(tr[1].displayName, "Halvorn Agent Pro");
  EXPECT_EQ(tr[2].summaryText,
            "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.");
}

// A catalogue entry whose provider is halvorn, whatever its case, and whose API id equals a
// managed model's gets no row of its own. Its facts are merged into the managed row, so two
// entries still leave three rows.
TEST(UnifiedCatalogBuilder, ManagedEntriesEnrichedOnce) {
  ZarnAIModelCatalogDocument document;
  auto agent = catalogModel("halvorn/agent", "HALVORN", "halvorn-agent-pro", "Catalogue Agent Name");
  agent.contextWindow = 64000;
  agent.pricing = ZarnAIModelPricing{.inputPer1M = 3, .outputPer1M = 9};
  agent.capabilities.vision = false;
  agent.capabilities.reasoning = true;
  agent.capabilities.toolCalling = false;
  auto router = catalogModel("halvorn/router", "halvorn", "halvorn-auto", "Router");
  router.pricing = ZarnAIModelPricing{.inputPer1M = 1};
  document.models = {agent, router};
  const auto rows = buildRows(document, {}, ZarnLanguage::en, 16);
  ASSERT_EQ(rows.size(), 3u);
  // The managed name wins over "Catalogue Agent Name", while context window, price and capability
  // flags are taken from the catalogue.
  EXPECT_EQ(rows[1].displayName, "Halvorn Agent Pro");
  EXPECT_EQ(rows[1].contextWindow, 64000);
  EXPECT_EQ(rows[1].pricing, agent.pricing);
  EXPECT_FALSE(rows[1].supportsVision);
  EXPECT_FALSE(rows[1].supportsTools);
  // The tags are not cut down to the merged flags: the count stays at six although vision and
  // tools are now false.
  EXPECT_EQ(rows[1].tags.size(), 6u);
  EXPECT_FALSE(rows[0].pricing);  // the router never carries a price
}

// Uncatalogued local rows get priority 10 plus their index in the discovered list. Catalogue rows
// get their own order plus 20 when installed, plus 100 for cloud models and plus 200 for local
// models that are not installed. The rows after the managed ones therefore run 10, 11, 13, 25,
// 103, 202.
TEST(UnifiedCatalogBuilder, LocalAndCatalogueSources) {
  ZarnAIModelCatalogDocument document;
  // The API id differs from the server's "qwen3:8b", so this entry does not count as a duplicate
  // of that row; only the Ollama tag, compared without regard to case, links the two.
  auto tagged = catalogModel("catalog/qwen3", "ollama", "qwen3:8b-catalog", "Qwen3 8B", "local", 5);
  tagged.localSpecs = ZarnAILocalModelSpecs{};
  tagged.localSpecs->ollamaTag = "Qwen3:8B";
  tagged.localSpecs->minRamGb = 8;
  // Same provider and API id apart from case. The entry listed first wins, even though the second
  // has the lower order, 1 against 3.
  auto dupFirst = catalogModel("a/first", "OpenAI", "GPT-X", "First", "cloud", 3);
  auto dupSecond = catalogModel("a/second", "openai", "gpt-x", "Second", "cloud", 1);
  // The server's own lmstudio/phi row already covers this model, so the entry adds no second one.
  auto takenByLocal = catalogModel("lm/taken", "lmstudio", "phi", "Taken", "local");
  auto notInstalled = catalogModel("ollama/gemma", "ollama", "gemma", "Gemma", "local", 2);
  document.models = {tagged, dupFirst, dupSecond, takenByLocal, notInstalled};
  // lmstudio/phi is listed twice and yields one row, but the dropped copy still uses up index 2,
  // which is why mistral gets 10 + 3 = 13.
  const std::vector<ZarnAIDiscoveredLocalModel> local{
      discovered("ollama", "qwen3:8b", 5'000'000'000), discovered("lmstudio", "phi"), discovered("lmstudio", "phi"),
      discovered("Ollama", "mistral")};
  const auto rows = buildRows(document, local, ZarnLanguage::en, 32);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"halvorn/halvorn-auto", "halvorn/halvorn-agent-pro",
                                                 "halvorn/halvorn-doc-fast", "ollama/qwen3:8b", "lmstudio/phi",
                                                 "Ollama/mistral", "catalog/qwen3", "a/first", "ollama/gemma"}));
  EXPECT_EQ(rows[3].sortPriority, 10);
  EXPECT_EQ(rows[3].vendor, "Ollama");
  EXPECT_EQ(rows[3].ollamaTag, "qwen3:8b");
  EXPECT_EQ(rows[4].vendor, "LM Studio");
  EXPECT_EQ(rows[4].sortPriority, 11);
  EXPECT_EQ(rows[5].vendor, "LM Studio");  // "Ollama" with a capital is not Ollama here
  EXPECT_FALSE(rows[5].ollamaTag);
  EXPECT_EQ(rows[5].summaryText, "Installed locally on this computer (Ollama). 100% offline.");
  EXPECT_EQ(rows[5].sortPriority, 13);
  // The catalogue entry found through its Ollama tag: installed, the server's size.
  EXPECT_TRUE(rows[6].isInstalledLocally);
  EXPECT_EQ(rows[6].localSizeBytes, 5'000'000'000);
  EXPECT_EQ(rows[6].sortPriority, 25);
  EXPECT_EQ(rows[6].ramFit, ZarnAIRamFit::comfortable);
  EXPECT_EQ(rows[7].displayName, "First");
  EXPECT_EQ(rows[7].sortPriority, 103);
  EXPECT_EQ(rows[7].tags, (std::vector<std::string>{"fam"}));
  EXPECT_EQ(rows[8].sortPriority, 202);
  EXPECT_FALSE(rows[8].isInstalledLocally);
  // An entry without localSpecs reports its fit as cloud, even though its deployment is local.
  EXPECT_EQ(rows[8].ramFit, ZarnAIRamFit::cloud);
}

// A catalogue entry counts as installed either through its Ollama tag or because the discovered
// model carries it as catalogMatch. The tag leaves both the server's row and the catalogue row;
// the match gives a single row. Three managed rows and these three make six.
TEST(UnifiedCatalogBuilder, OllamaTagMarksInstalled) {
  ZarnAIModelCatalogDocument document;
  auto tagged = catalogModel("catalog/qwen", "ollama", "qwen-api", "Qwen", "local", 7);
  tagged.localSpecs = ZarnAILocalModelSpecs{};
  tagged.localSpecs->ollamaTag = "Qwen3:8B";
  tagged.localSpecs->minRamGb = 6;
  tagged.localSpecs->recommendedRamGb = 12;
  auto matched = catalogModel("catalog/llama", "ollama", "llama-api", "Llama", "local", 1);
  document.models = {tagged, matched};
  const std::vector<ZarnAIDiscoveredLocalModel> local{discovered("ollama", "qwen3:8b", 4'700'000'000),
                                                      discovered("ollama", "llama3", 123, matched)};
  const auto rows = buildRows(document, local, ZarnLanguage::tr, 8);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3].id, "ollama/qwen3:8b");  // the server's own row, uncatalogued
  EXPECT_EQ(rows[3].summaryText, "Bu bilgisayarda yerel olarak kurulu (ollama). %100 çevrimdışı.");
  // A matched model takes the id and order of the catalogue, 20 + 1 = 21, and the size the server
  // reported.
  EXPECT_EQ(rows[4].id, "catalog/llama");
  EXPECT_EQ(rows[4].sortPriority, 21);
  EXPECT_EQ(rows[4].localSizeBytes, 123);
  EXPECT_EQ(rows[5].id, "catalog/qwen");
  EXPECT_TRUE(rows[5].isInstalledLocally);
  EXPECT_EQ(rows[5].localSizeBytes, 4'700'000'000);
  EXPECT_EQ(rows[5].sortPriority, 27);
  // The host's 8 GiB lie between the minimum of 6 and the recommended 12, hence a tight fit.
  EXPECT_EQ(rows[5].ramFit, ZarnAIRamFit::tight);
  EXPECT_EQ(rows[5].summaryText, "özet");
}

// The four entries of order 0 share priority 100, so the name decides, compared without case: the
// alphas come before beta. Among themselves they keep document order, which is also id order here.
// Each entry needs its own API id, or it would be dropped as a duplicate.
TEST(UnifiedCatalogBuilder, NameOrderAndSaturation) {
  ZarnAIModelCatalogDocument document;
  document.models = {catalogModel("x/1", "p", "1", "beta"), catalogModel("x/2", "p", "2", "Alpha"),
                     catalogModel("x/3", "p", "3", "ALPHA"), catalogModel("x/4", "p", "4", "alpha"),
                     catalogModel("x/5", "p", "5", "huge", "cloud", std::numeric_limits<std::int64_t>::max()),
                     catalogModel("x/6", "p", "6", "tiny", "cloud", std::numeric_limits<std::int64_t>::min())};
  const auto rows = buildRows(document, {}, ZarnLanguage::en, 16);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"x/6", "halvorn/halvorn-auto", "halvorn/halvorn-agent-pro",
                                                 "halvorn/halvorn-doc-fast", "x/2", "x/3", "x/4", "x/1", "x/5"}));
  // The offset of 100 is added with saturation: the largest order stays at the maximum, where
  // plain signed addition would overflow. The smallest order has room, so 100 is simply added and
  // the row moves ahead of the managed ones.
  EXPECT_EQ(rows.back().sortPriority, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rows.front().sortPriority, std::numeric_limits<std::int64_t>::min() + 100);
}

// A row is kept only when category and query both accept it, so the halvorn category with the
// query "ollama" keeps nothing. The query is trimmed and compared without case, and one made of
// whitespace filters nothing out.
TEST(UnifiedCatalogBuilder, Matches) {
  const auto rows = buildRows({}, {discovered("ollama", "llama3")}, ZarnLanguage::en, 16);
  struct Case {
    Logic category;
    const char* query;
    std::vector<std::string> kept;
  };
  // The search reaches beyond id and name: "coding" is one of the agent row's tags, and
  // "price/quality" stands in neither the id nor the display name of the router row.
  const Case cases[] = {
      {Logic::all, " CODING ", {"halvorn/halvorn-agent-pro"}},
      {Logic::all, "  \n", {"halvorn/halvorn-auto", "halvorn/halvorn-agent-pro", "halvorn/halvorn-doc-fast", "ollama/llama3"}},
      {Logic::installed, "", {"ollama/llama3"}},
      {Logic::local, "OLLAMA", {"ollama/llama3"}},
      {Logic::cloud, "", {"halvorn/halvorn-auto", "halvorn/halvorn-agent-pro", "halvorn/halvorn-doc-fast"}},
      {Logic::halvorn, "ollama", {}},
      {Logic::reasoning, "", {"halvorn/halvorn-auto", "halvorn/halvorn-agent-pro"}},
      {Logic::vision, "doc fast", {"halvorn/halvorn-doc-fast"}},
      {Logic::all, "price/quality", {"halvorn/halvorn-auto"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& row : rows) {
      if (matches(row, c.category, c.query)) kept.push_back(row.id);
    }
    EXPECT_EQ(kept, c.kept) << rawValue(c.category) << " '" << c.query << "'";
  }
}

TEST(UnifiedCatalogBuilder, FilterCategories) {
  struct Case {
    const char* raw;
    const char* en;
    const char* tr;
  };
  const Case cases[] = {{"all", "All", "Tümü"},           {"halvorn", "Halvorn", "Halvorn"},
                        {"cloud", "Cloud", "Bulut"},       {"local", "Local", "Yerel"},
                        {"installed", "Installed", "Yüklü"}, {"reasoning", "Reasoning", "Akıl Yürütme"},
                        {"vision", "Vision", "Görsel"}};
  // The table is read in step with the category list, so its order is part of the check. The sizes
  // must agree first, or the loop could index past the end of the list.
  ASSERT_EQ(allModelFilterCategories().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto category = allModelFilterCategories()[i];
    EXPECT_EQ(rawValue(category), cases[i].raw);
    EXPECT_EQ(modelFilterCategoryFromRawValue(cases[i].raw), category);
    EXPECT_EQ(modelFilterCategoryTitle(category, ZarnLanguage::en), cases[i].en);
    EXPECT_EQ(modelFilterCategoryTitle(category, ZarnLanguage::tr), cases[i].tr);
  }
  EXPECT_EQ(modelFilterCategoryTitle(Logic::halvorn, ZarnLanguage::de), "Halvorn");
  // Raw values are matched with their case, so the title "All" is not taken for "all".
  EXPECT_FALSE(modelFilterCategoryFromRawValue("All"));
}

// This reads the real machine, so only a low floor can be checked; a reading of zero would fail.
TEST(UnifiedCatalogBuilder, HostMemoryIsRead) { EXPECT_GT(ZarnUnifiedCatalogBuilder::hostMemoryGiB(), 0.1); }

}  // namespace
}  // namespace zarn
