// Runs the search result parsers and the ranking on files, one JSON row per line:
//
//   search-tool parse (--feed | --kiwix | --json MAPPING_FILE | --html BASE_URL)
//                     [--source-id ID] [--source-name NAME] [--category C] FILE
//   search-tool rank [--query Q] [--sort ORDER] [--category C] [--min-seeders N]
//                    [--quality Q] [--magnet-only] [--dedup] ROWS_FILE
//   search-tool provider --provider FILE [--query Q] [--limit N] [--category C]
//                        [--api-key KEY] [--repeat N] [--archive-base URL]
//   search-tool download-torrent URL --out FILE
//   search-tool search --state DIR --query Q [--sort S] [--limit N] [--min-seeders N]
//                      [--dedup] [--keyring]
//   search-tool add-provider --state DIR --provider FILE [--api-key K] [--keyring]
//   search-tool catalog --state DIR [--url U] [--force]
//   search-tool rss --url U [--name N] [--include P] [--exclude P]
//
// search runs the engine of a state folder (its providers, catalogue and history) and
// prints each update as a JSON line: query, isComplete, items (rows as parse prints
// them) and providerStatuses (id, kind, isEnabled, phase idle/searching/done/failed,
// count and latencyMs when done, message when failed). add-provider appends a provider
// object to the folder's list, its key in the system keyring with --keyring (else in
// memory, so gone when the tool ends); a key the keyring refused is named under
// "keyError" and exits 1. catalog syncs the folder's catalogue and prints the record
// with "updated". rss prints each entry of a feed that a rule of the given patterns
// matches.
// A row is an object keyed by the sixteen field names, absent fields left out and
// publishedAt in ISO 8601 UTC; rank reads rows in the form parse writes. provider runs
// one provider object (the saved providers' JSON form) N times in one process, printing
// each run's rows; the archive base (scheme, host and port) stands in for the Internet
// Archive's. Exit status 0; 1 when a rows file holds a line that is no row, or a run or
// download fails (its description on stderr); 2 for bad arguments or unreadable files.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/CustomJSONParser.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"
#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"
#include "ZarnTorrentCore/Search/RSSFeedService.h"
#include "ZarnTorrentCore/Search/SearchRanking.h"
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

namespace zarn {
namespace {

// Dispatches one of eight commands to its run function, which reads its own options and prints
// results to stdout as JSON lines, apart from download-torrent, which writes a file. Asynchronous
// work goes through runToEnd(), which drives one task on a fresh event loop and blocks until it is
// done. Errors travel as three exception types that main() maps to exit statuses: UsageError to 2,
// RowError and RunError to 1. Code that can fail in other ways translates its exceptions into one
// of these. rowToJSON() and rowFromJSON() define the row format that parse writes and rank reads,
// so they must change together.
constexpr int kExitOK = 0;
// Shares the value 1 with kExitFailed; the two names keep the causes apart in the code, while a
// caller sees the same status.
constexpr int kExitBadRow = 1;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: search-tool parse (--feed | --kiwix | --json MAPPING_FILE | --html BASE_URL)\n"
    "                         [--source-id ID] [--source-name NAME] [--category C] FILE\n"
    "       search-tool rank [--query Q] [--sort ORDER] [--category C] [--min-seeders N]\n"
    "                        [--quality Q] [--magnet-only] [--dedup] ROWS_FILE\n"
    "       search-tool provider --provider FILE [--query Q] [--limit N] [--category C]\n"
    "                            [--api-key KEY] [--repeat N] [--archive-base URL]\n"
    "       search-tool download-torrent URL --out FILE\n"
    "       search-tool search --state DIR --query Q [--sort S] [--limit N] [--min-seeders N]\n"
    "                          [--dedup] [--keyring]\n"
    "       search-tool add-provider --state DIR --provider FILE [--api-key K] [--keyring]\n"
    "       search-tool catalog --state DIR [--url U] [--force]\n"
    "       search-tool rss --url U [--name N] [--include P] [--exclude P]\n";

// Covers unreadable or malformed input files as well as wrong options; main() prints the usage
// text after its message.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A line of the rows file given to rank is no valid row. Unlike a UsageError it is reported
// without the usage text.
struct RowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A provider run or download failed; the text is the error's description.
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Failing to open the file counts as a bad argument, hence UsageError and status 2. Binary mode
// keeps the bytes as they are for the parsers.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("cannot read \"" + path + "\"");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TorrentCategory parseCategory(const std::string& text) {
  auto category = torrentCategoryFromRaw(text);
  if (!category) throw UsageError("unknown category \"" + text + "\"");
  return *category;
}

// The fields set at once are written even when empty; the optional ones below are left out when
// they have no value. rowFromJSON() must be able to read whatever is written here.
Json rowToJSON(const DiscoverTorrentItem& row) {
  Json json{{"id", row.id()},
            {"title", row.title()},
            {"subtitle", row.subtitle()},
            {"category", row.category()},
            {"sizeDisplay", row.sizeDisplay()},
            {"source", row.source()},
            {"sourceID", row.sourceID()},
            {"downloadURL", row.downloadURL()},
            {"isMagnet", row.isMagnet()},
            {"qualityBadges", row.qualityBadges()}};
  if (row.sizeBytes()) json["sizeBytes"] = *row.sizeBytes();
  if (row.seeders()) json["seeders"] = *row.seeders();
  if (row.leechers()) json["leechers"] = *row.leechers();
  if (row.publishedAt()) json["publishedAt"] = formatISO8601(*row.publishedAt());
  if (row.publishedDisplay()) json["publishedDisplay"] = *row.publishedDisplay();
  if (row.infoHashHex()) json["infoHashHex"] = *row.infoHashHex();
  return json;
}

// The reverse of rowToJSON(). A row needs id, title and downloadURL; other fields fall back to a
// default or stay empty, and a missing category counts as general. JSONDecodeError is the failure
// that runRank() turns into a message with the line number.
DiscoverTorrentItem rowFromJSON(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("a row must be an object");
  std::optional<Date> publishedAt;
  if (auto text = json::optional<std::string>(json, "publishedAt")) {
    // An unreadable date is an error and not the same as a missing one; otherwise the row would
    // silently lose its date and could be ranked differently.
    publishedAt = parseISO8601(*text);
    if (!publishedAt) throw JSONDecodeError("publishedAt is no ISO 8601 date");
  }
  return DiscoverTorrentItem({
      .id = json::required<std::string>(json, "id"),
      .title = json::required<std::string>(json, "title"),
      .subtitle = json::defaulted<std::string>(json, "subtitle", ""),
      .category = json::optional<Json>(json, "category").value_or(Json("general")).get<TorrentCategory>(),
      .sizeDisplay = json::defaulted<std::string>(json, "sizeDisplay", ""),
      .sizeBytes = json::optional<std::int64_t>(json, "sizeBytes"),
      .seeders = json::optional<std::int64_t>(json, "seeders"),
      .leechers = json::optional<std::int64_t>(json, "leechers"),
      .publishedAt = publishedAt,
      .publishedDisplay = json::optional<std::string>(json, "publishedDisplay"),
      .infoHashHex = json::optional<std::string>(json, "infoHashHex"),
      .source = json::defaulted<std::string>(json, "source", ""),
      .sourceID = json::defaulted<std::string>(json, "sourceID", ""),
      .downloadURL = json::required<std::string>(json, "downloadURL"),
      .isMagnet = json::defaulted<bool>(json, "isMagnet", false),
      .qualityBadges = json::optional<std::vector<std::string>>(json, "qualityBadges"),
  });
}

// Does not flush, so a caller that wants its rows seen before further work flushes by itself, as
// runProvider() does.
void printRows(const std::vector<DiscoverTorrentItem>& rows) {
  for (const auto& row : rows) std::cout << writeJSON(rowToJSON(row), false) << '\n';
}

// Walks "--option value" pairs and flags, leaving exactly one positional FILE.
class Arguments {
 public:
  // `first` is the index of the first word to read; run() passes 2 to skip the program name and
  // the command.
  Arguments(int argc, char** argv, int first) : argc_(argc), argv_(argv), index_(first) {}
  // Returns false at the end and leaves `arg` untouched; otherwise it copies the word and moves
  // on.
  bool next(std::string& arg) {
    if (index_ >= argc_) return false;
    arg = argv_[index_++];
    return true;
  }
  // Takes the next word whatever it looks like, so "--query --dedup" makes the query "--dedup". It
  // moves the same index as next(), so the value does not come up again as an argument.
  std::string value(const std::string& option) {
    if (index_ >= argc_) throw UsageError(option + " needs a value");
    return argv_[index_++];
  }

 private:
  int argc_;
  char** argv_;
  // The next word to read, shared by next() and value(); both test it against argc_ before they
  // use it.
  int index_;
};

// Handles whatever word the caller's loop did not recognise. Testing for "--" first makes a
// mistyped option show up as such and not as a file name.
void setFile(std::optional<std::string>& file, const std::string& arg) {
  if (arg.starts_with("--")) throw UsageError("unknown option \"" + arg + "\"");
  if (file) throw UsageError("only one file may be given");
  file = arg;
}

// Gathers the options, then hands the whole file to the one parser chosen. The source id and name
// end up in the parsers' arguments, with "local" and "Local file" standing in when they are not
// given.
int runParse(Arguments args) {
  enum class Kind { feed, kiwix, json, html };
  std::optional<Kind> kind;
  std::string mappingPath, baseURL, sourceID = "local", sourceName = "Local file";
  TorrentCategory category = TorrentCategory::general;
  std::optional<std::string> file;
  // Refuses a second format even if it repeats the first. It is called before the format's own
  // value is read, so that conflict is reported ahead of a missing value.
  auto setKind = [&](Kind k) {
    if (kind) throw UsageError("give exactly one of --feed, --kiwix, --json and --html");
    kind = k;
  };
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--feed") {
      setKind(Kind::feed);
    } else if (arg == "--kiwix") {
      setKind(Kind::kiwix);
    } else if (arg == "--json") {
      setKind(Kind::json);
      mappingPath = args.value(arg);
    } else if (arg == "--html") {
      setKind(Kind::html);
      baseURL = args.value(arg);
    } else if (arg == "--source-id") {
      sourceID = args.value(arg);
    } else if (arg == "--source-name") {
      sourceName = args.value(arg);
    } else if (arg == "--category") {
      category = parseCategory(args.value(arg));
    } else {
      setFile(file, arg);
    }
  }
  if (!kind) throw UsageError("give one of --feed, --kiwix, --json and --html");
  if (!file) throw UsageError("FILE is required");
  // Read before the mapping file, so if neither can be read the error names this one.
  const std::string data = readFile(*file);
  switch (*kind) {
    case Kind::feed:
      printRows(SearchResultParser::parseTorznabOrRSS(asBytes(data), sourceID, sourceName, category));
      break;
    case Kind::kiwix:
      printRows(SearchResultParser::parseKiwixOPDS(asBytes(data), sourceID, sourceName));
      break;
    case Kind::json: {
      CustomJSONSearchMapping mapping;
      try {
        // Only decoding errors are reworded; the UsageError of an unreadable mapping file passes
        // through with its own text. Either way the tool ends with status 2.
        mapping = parseJSON(readFile(mappingPath)).get<CustomJSONSearchMapping>();
      } catch (const JSONDecodeError& e) {
        throw UsageError("the mapping file is no JSON mapping: " + std::string(e.what()));
      }
      printRows(SearchResultParser::parseCustomJSON(asBytes(data), mapping, sourceID, sourceName, category));
      break;
    }
    case Kind::html:
      printRows(SearchResultParser::parseHTMLMagnetAndTorrentLinks(data, baseURL, sourceID, sourceName, category));
      break;
  }
  return kExitOK;
}

// Reads all rows into memory before ranking, since sorting and removing duplicates need the full
// set. One bad line stops the command before anything is printed.
int runRank(Arguments args) {
  // Starts from a request that asks for no filter: empty query, no category or quality, 0 seeders,
  // duplicates kept. Each option then changes one field.
  DynamicSearchRequest request{.query = "", .category = std::nullopt, .sortBy = SearchSortOrder::relevance,
                               .minSeeders = 0, .qualityFilter = std::nullopt, .magnetOnly = false,
                               .deduplicateByInfoHash = false, .maxResultsPerProvider = 0};
  std::optional<std::string> file;
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--query") {
      request.query = args.value(arg);
    } else if (arg == "--sort") {
      const auto text = args.value(arg);
      auto order = searchSortOrderFromRaw(text);
      if (!order) throw UsageError("unknown sort order \"" + text + "\"");
      request.sortBy = *order;
    } else if (arg == "--category") {
      request.category = parseCategory(args.value(arg));
    } else if (arg == "--min-seeders") {
      const auto text = args.value(arg);
      auto number = parseDecimalInteger<std::int64_t>(text);
      if (!number) throw UsageError("--min-seeders needs a whole number, not \"" + text + "\"");
      request.minSeeders = *number;
    } else if (arg == "--quality") {
      request.qualityFilter = args.value(arg);
    } else if (arg == "--magnet-only") {
      request.magnetOnly = true;
    } else if (arg == "--dedup") {
      request.deduplicateByInfoHash = true;
    } else {
      setFile(file, arg);
    }
  }
  if (!file) throw UsageError("ROWS_FILE is required");
  const std::string data = readFile(*file);
  std::vector<DiscoverTorrentItem> rows;
  std::size_t start = 0;
  std::size_t lineNumber = 0;
  // Splits by hand to keep line numbers. For "a\n\nb", 4 characters long, the lines start at 0, 2
  // and 3; the last has no newline, so `end` becomes 4, `start` becomes 5 and the loop stops. A
  // newline at the very end of the data adds no further line.
  while (start < data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    const std::string_view line(data.data() + start, end - start);
    // Counted before blank lines are skipped, so the number in an error matches what an editor
    // shows.
    ++lineNumber;
    start = end + 1;
    // '\r' counts as blank, so empty lines of a file with CRLF endings are skipped too.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    try {
      rows.push_back(rowFromJSON(parseJSON(line)));
    } catch (const JSONDecodeError& e) {
      throw RowError("line " + std::to_string(lineNumber) + " is no row: " + e.what());
    }
  }
  printRows(SearchResultParser::rankFilterAndDeduplicate(rows, request));
  return kExitOK;
}

// Turns a failed parse into a UsageError that names the option. Limits on the value, such as
// --repeat's minimum, are up to the caller.
std::int64_t wholeNumber(const std::string& option, const std::string& text) {
  auto number = parseDecimalInteger<std::int64_t>(text);
  if (!number) throw UsageError(option + " needs a whole number, not \"" + text + "\"");
  return *number;
}

// Runs a task to its end on a private event loop; failures become RunError.
template <typename T>
T runToEnd(Task<T> task) {
  // A new loop for each call, so tasks started one after another do not share one. Whatever a task
  // refers to must stay alive until this function returns, which locals of the calling function
  // do.
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(task), asio::use_future);
  // Must come before get(): this thread runs the task, so waiting on the future first would never
  // end.
  context.run();
  try {
    return future.get();
  } catch (const TorrentError& e) {
    throw RunError(e.errorDescription());
  } catch (const std::exception& e) {
    throw RunError(e.what());
  }
}

// Runs one provider from a file directly, without a state folder. Everything is parsed and checked
// before the first request, and any failed run ends the command, so later repeats do not take
// place.
int runProvider(Arguments args) {
  std::optional<std::string> providerPath;
  std::string query;
  std::int64_t limit = 30, repeat = 1;
  std::optional<TorrentCategory> category;
  std::optional<std::string> apiKey;
  // Filled in by --archive-base alone; without that option it keeps its defaults.
  ProviderExecutionContext context;
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--provider") {
      providerPath = args.value(arg);
    } else if (arg == "--query") {
      query = args.value(arg);
    } else if (arg == "--limit") {
      limit = wholeNumber(arg, args.value(arg));
    } else if (arg == "--category") {
      category = parseCategory(args.value(arg));
    } else if (arg == "--api-key") {
      apiKey = args.value(arg);
    } else if (arg == "--repeat") {
      repeat = wholeNumber(arg, args.value(arg));
      // Zero or a negative count would skip the loop below and look like a successful run without
      // results.
      if (repeat < 1) throw UsageError("--repeat needs at least 1");
    } else if (arg == "--archive-base") {
      context.archiveBase = args.value(arg);
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  if (!providerPath) throw UsageError("--provider FILE is required");
  DynamicSearchProvider provider;
  // The file is read once, so all repeats use the same provider. An unreadable file keeps
  // readFile()'s message, while broken JSON gets the one below.
  try {
    provider = parseJSON(readFile(*providerPath)).get<DynamicSearchProvider>();
  } catch (const JSONDecodeError& e) {
    throw UsageError("the provider file is no search provider: " + std::string(e.what()));
  }
  // The repeats share one process, so state that lives as long as the process carries over from
  // run to run, while each gets its own event loop.
  for (std::int64_t i = 0; i < repeat; ++i) {
    printRows(runToEnd(DynamicSearchEngine::executeProvider(provider, query, category, limit, apiKey, std::nullopt,
                                                            TorrentDiscoveryService::curatedCatalog(), context)));
    // Hands the rows of this run to the reader before the next run starts.
    std::cout.flush();
  }
  return kExitOK;
}

// Fetches the whole torrent into memory and writes the file afterwards, so a failed download
// leaves an existing output file as it was.
int runDownloadTorrent(Arguments args) {
  std::optional<std::string> url, out;
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--out") {
      out = args.value(arg);
    } else if (arg.starts_with("--")) {
      throw UsageError("unknown option \"" + arg + "\"");
    } else if (url) {
      throw UsageError("only one URL may be given");
    } else {
      url = arg;
    }
  }
  if (!url || !out) throw UsageError("download-torrent needs a URL and --out FILE");
  auto bytes = runToEnd(TorrentDiscoveryService::downloadTorrentFile(*url, std::nullopt));
  // main() handles just this tool's own exception types, so a write failure is turned into a
  // RunError, which also adds the path to the message.
  try {
    writeFileAtomically(*out, asChars(bytes));
  } catch (const std::exception& e) {
    throw RunError(std::string("cannot write \"") + *out + "\": " + e.what());
  }
  return kExitOK;
}

// Flattens the phase variant into a "phase" word, plus the fields that belong to it: count and
// latencyMs for done, message for failed.
Json statusToJSON(const ProviderSearchStatus& status) {
  Json json{{"id", status.id}, {"kind", status.kind}, {"isEnabled", status.isEnabled}};
  std::visit(
      [&](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        if constexpr (std::is_same_v<P, ProviderRunPhase::Idle>) {
          json["phase"] = "idle";
        } else if constexpr (std::is_same_v<P, ProviderRunPhase::Searching>) {
          json["phase"] = "searching";
        } else if constexpr (std::is_same_v<P, ProviderRunPhase::Done>) {
          json["phase"] = "done";
          json["count"] = phase.count;
          json["latencyMs"] = phase.latencyMs;
        } else {
          json["phase"] = "failed";
          json["message"] = phase.message;
        }
      },
      status.phase.value);
  return json;
}

// Lets the commands build their engine or store in one expression: without --state this throws
// before the object is constructed, so no folder is touched.
std::string stateFolder(const std::optional<std::string>& state) {
  if (!state) throw UsageError("--state DIR is required");
  return *state;
}

// Holds the engine by reference across its suspensions, so the engine has to outlive the task;
// runSearch() ensures this by waiting in runToEnd() while the engine is its local variable.
Task<void> printSearch(DynamicSearchEngine& engine, DynamicSearchRequest request) {
  // No external plug-ins take part, so the updates cover the engine's own providers.
  std::vector<ExternalPluginSearchTarget> noTargets;
  auto stream = co_await engine.streamSearch(std::move(request), std::nullopt, std::move(noTargets));
  // An empty update ends the stream. Every update before it becomes one line of its own, with the
  // rows and provider statuses it carries.
  while (auto update = co_await stream.next()) {
    Json items = Json::array();
    for (const auto& row : update->items) items.push_back(rowToJSON(row));
    Json statuses = Json::array();
    for (const auto& status : update->providerStatuses) statuses.push_back(statusToJSON(status));
    std::cout << writeJSON(Json{{"query", update->query}, {"isComplete", update->isComplete}, {"items", items},
                                {"providerStatuses", statuses}},
                           false)
              << '\n';
    // Updates arrive while the search is still going on, and without a flush a reader on a pipe
    // would see them late and in one lump.
    std::cout.flush();
  }
}

// Unlike runProvider(), this goes through the engine of a state folder and prints progress as it
// comes, not just the final rows.
int runSearch(Arguments args) {
  std::optional<std::string> state;
  bool keyring = false;
  // The same starting request as in runRank(), except that up to 30 results are asked of each
  // provider unless --limit says otherwise.
  DynamicSearchRequest request{.query = "", .category = std::nullopt, .sortBy = SearchSortOrder::relevance,
                               .minSeeders = 0, .qualityFilter = std::nullopt, .magnetOnly = false,
                               .deduplicateByInfoHash = false, .maxResultsPerProvider = 30};
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--state") {
      state = args.value(arg);
    } else if (arg == "--query") {
      request.query = args.value(arg);
    } else if (arg == "--sort") {
      const auto text = args.value(arg);
      auto order = searchSortOrderFromRaw(text);
      if (!order) throw UsageError("unknown sort order \"" + text + "\"");
      request.sortBy = *order;
    } else if (arg == "--limit") {
      request.maxResultsPerProvider = wholeNumber(arg, args.value(arg));
    } else if (arg == "--min-seeders") {
      request.minSeeders = wholeNumber(arg, args.value(arg));
    } else if (arg == "--dedup") {
      request.deduplicateByInfoHash = true;
    } else if (arg == "--keyring") {
      keyring = true;
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  // The engine gets the blocking pool's executor, while printSearch() runs on runToEnd()'s private
  // loop. A missing --state is reported here, after all options were read.
  DynamicSearchEngine engine(blockingPool().get_executor(), stateFolder(state), keyring);
  runToEnd(printSearch(engine, std::move(request)));
  return kExitOK;
}

// Stores a provider, then reads the list back and prints the entry as the engine holds it. A key
// that could not be stored is no exception but part of the result.
int runAddProvider(Arguments args) {
  std::optional<std::string> state, providerPath, apiKey;
  bool keyring = false;
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--state") {
      state = args.value(arg);
    } else if (arg == "--provider") {
      providerPath = args.value(arg);
    } else if (arg == "--api-key") {
      apiKey = args.value(arg);
    } else if (arg == "--keyring") {
      keyring = true;
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  if (!providerPath) throw UsageError("--provider FILE is required");
  DynamicSearchEngine engine(blockingPool().get_executor(), stateFolder(state), keyring);
  DynamicSearchProvider provider;
  try {
    provider = parseJSON(readFile(*providerPath)).get<DynamicSearchProvider>();
  } catch (const JSONDecodeError& e) {
    throw UsageError("the provider file is no search provider: " + std::string(e.what()));
  }
  // Returns a text when the key was refused and nothing otherwise. Other failures arrive as
  // RunError and end the command before a line is printed.
  auto keyError = runToEnd(engine.addCustomProvider(provider, apiKey));
  // New providers go to the end of the list, so back() is the one just added. Its id and key flag
  // come from the engine and may differ from what the file said.
  auto added = runToEnd(engine.allProviders()).back();
  Json line{{"id", added.id}, {"hasAPIKeySecret", added.hasAPIKeySecret}};
  if (keyError) line["keyError"] = *keyError;
  std::cout << writeJSON(line, false) << '\n';
  // The line is printed in both cases, so with status 1 the reader still learns the id and the
  // reason.
  return keyError ? kExitFailed : kExitOK;
}

// Uses the catalogue store by itself, without a search engine. The URL stays optional down to the
// store, so the choice of a default is not made here.
int runCatalog(Arguments args) {
  std::optional<std::string> state, url;
  bool force = false;
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--state") {
      state = args.value(arg);
    } else if (arg == "--url") {
      url = args.value(arg);
    } else if (arg == "--force") {
      force = true;
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  HalvornDiscoverCatalogStore store(blockingPool().get_executor(), stateFolder(state));
  auto result = runToEnd(store.syncIfNeeded(url, force, std::nullopt));
  // The record becomes a JSON object first and "updated" is added to it, which puts both on one
  // level of the printed line.
  Json line = result.meta;
  line["updated"] = result.updated;
  std::cout << writeJSON(line, false) << '\n';
  return kExitOK;
}

// Fetches the feed in full, then filters it here with a rule built from the options; entries that
// do not match are left out without a notice.
int runRSS(Arguments args) {
  std::optional<std::string> url;
  RSSFeedRule rule;
  // Also serves as the feed name passed to the fetch, so it must have its final value before that
  // call.
  rule.name = "Feed";
  std::string arg;
  while (args.next(arg)) {
    if (arg == "--url") {
      url = args.value(arg);
    } else if (arg == "--name") {
      rule.name = args.value(arg);
    } else if (arg == "--include") {
      rule.includePattern = args.value(arg);
    } else if (arg == "--exclude") {
      rule.excludePattern = args.value(arg);
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  if (!url) throw UsageError("--url U is required");
  rule.feedURL = *url;
  // All entries are fetched and parsed before the first is printed, so a failing feed produces no
  // partial output.
  auto entries = runToEnd(RSSFeedService::fetchAndParse(*url, rule.name, std::nullopt));
  for (const auto& entry : entries) {
    if (!RSSFeedService::matchesRule(entry, rule)) continue;
    Json line{{"id", entry.id}, {"title", entry.title}, {"downloadURL", entry.downloadURL},
              {"isMagnet", entry.isMagnet}, {"feedName", entry.feedName}};
    // Written through the JSON conversion of its own type, and, like the size, left out when the
    // feed gave none.
    if (entry.publishedDate) line["publishedDate"] = *entry.publishedDate;
    if (entry.sizeBytes) line["sizeBytes"] = *entry.sizeBytes;
    std::cout << writeJSON(line, false) << '\n';
  }
  return kExitOK;
}

// Picks the command by its exact name. Each run function gets a fresh Arguments that begins after
// the command, and returns the exit status or throws.
int run(int argc, char** argv) {
  if (argc < 2) {
    // Thrown and not printed here, so that main() adds the usage text and the status as for other
    // bad arguments.
    throw UsageError("give a command: parse, rank, provider, download-torrent, search, add-provider, catalog or rss");
  }
  const std::string command = argv[1];
  if (command == "parse") return runParse(Arguments(argc, argv, 2));
  if (command == "rank") return runRank(Arguments(argc, argv, 2));
  if (command == "provider") return runProvider(Arguments(argc, argv, 2));
  if (command == "download-torrent") return runDownloadTorrent(Arguments(argc, argv, 2));
  if (command == "search") return runSearch(Arguments(argc, argv, 2));
  if (command == "add-provider") return runAddProvider(Arguments(argc, argv, 2));
  if (command == "catalog") return runCatalog(Arguments(argc, argv, 2));
  if (command == "rss") return runRSS(Arguments(argc, argv, 2));
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace
}  // namespace zarn

// The one place where failures become text and a status. Results go to stdout and errors to
// stderr, so output can be piped on without messages mixed in.
int main(int argc, char** argv) {
  try {
    return zarn::run(argc, argv);
  } catch (const zarn::UsageError& e) {
    std::cerr << "search-tool: " << e.what() << "\n" << zarn::kUsage;
    return zarn::kExitUsage;
  } catch (const zarn::RowError& e) {
    std::cerr << "search-tool: " << e.what() << "\n";
    return zarn::kExitBadRow;
  } catch (const zarn::RunError& e) {
    // Prints the bare description, without the tool's name in front, so that stderr holds just the
    // error's own text.
    std::cerr << e.what() << "\n";
    return zarn::kExitFailed;
  }
}
