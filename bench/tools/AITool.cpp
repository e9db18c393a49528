// Drives the kit's AI catalogue and chat client from the command line:
//
//   ai-tool catalog [--force] [--discover] [--ollama URL] [--lmstudio URL]
//   ai-tool chat --provider P --endpoint URL --model M [--key K] [--stream] [--system S] PROMPT
//   ai-tool agent --provider P --endpoint URL --model M [--key K] [--max-steps N] [--system S] MESSAGE
//   ai-tool script BUILDER [--ARG VALUE]...
//   ai-tool format-snapshot < SNAPSHOT.json
//   ai-tool risky TARGET [LABEL [TEXT]]
//
// catalog syncs the catalogue cache ($XDG_DATA_HOME/Halvorn/AI, the URL from
// HALVORN_AI_MODELS_URL or the defaults) and prints one JSON object: origin,
// catalogVersion, models (their number), updated and discovered (the ids found on the
// local servers, with --discover). chat prints {"delta":…} for each piece as it
// arrives (one piece for a one-shot answer), then {"availableUSD":…,"creditsAvailable":…}
// when the gateway reported a balance. agent runs the tool-calling loop with one demo
// tool, `echo` (gives back its "text"), printing {"step":{"toolName","summary","ok"}}
// per executed call, then {"answer":…}. script prints a page script: BUILDER is
// snapshot, extract-text, inspect, click, fill, press-key or scroll, its arguments in
// kebab case (script snapshot --max-nodes 50 --diff true). format-snapshot prints the
// compact text of a snapshot reply read on stdin; risky prints true or false. Errors
// go to stderr with exit 1; bad arguments exit 2.

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/AI/Agent/ZarnAgentChatEngine.h"
#include "ZarnKit/AI/Agent/ZarnWebPageAgentBridge.h"
#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/AI/ZarnAIModelCatalogStore.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"

namespace zarn {
namespace {

// Turns one command line into one call on the AI code and prints what comes back. main() answers
// the page commands at once on its own thread; for the others it parses the options, starts a
// thread that runs an event loop, and calls catalog(), chat() or agentRun(). Those hand coroutines
// to the loop through run() and block until each one ends, so the main thread does the waiting and
// the loop thread does the work. Bad arguments travel back as a return value and failures as
// exceptions, and main() turns both into exit codes.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The command line after parse() has sorted it. Option and flag names keep their leading dashes,
// so lookups must include them, as in option("--model").
struct Arguments {
  std::string command;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  // Searches in the order given, so the first of a repeated option wins; in pageScript() the last
  // one does.
  [[nodiscard]] std::optional<std::string> option(const std::string& name) const {
    for (const auto& [key, value] : options) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }
};

// Sorts the words after the command into options with a value, bare flags and positional text. Any
// other word that starts with two dashes makes the whole line invalid, which also rules out a
// prompt that begins that way. It does not check which options suit which command.
std::optional<Arguments> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments args;
  args.command = argv[1];
  const std::vector<std::string> valued{"--provider", "--endpoint", "--model",    "--key",
                                        "--system",   "--ollama",   "--lmstudio", "--max-steps"};
  const std::vector<std::string> flags{"--force", "--discover", "--stream"};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      if (i + 1 >= argc) return std::nullopt;
      // The next word is taken as the value whatever it looks like: in "--system --stream" the
      // text "--stream" becomes the system prompt and streaming stays off.
      args.options.emplace_back(arg, argv[++i]);
    } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      args.flags.push_back(arg);
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

// Runs `task` on a private loop and returns its value; rethrows its error.
template <typename T>
T run(asio::io_context& io, Task<T> task) {
  // get() blocks the calling thread until the coroutine finishes on the loop thread. Calling this
  // from the loop thread itself would deadlock, since nothing would be left to run the coroutine.
  return asio::co_spawn(io, std::move(task), asio::use_future).get();
}

// Syncs first and looks for local models second, each through its own blocking run(), so the
// registry outlives both coroutines. Without --discover the "discovered" list is still printed, as
// an empty array.
int catalog(asio::io_context& io, const Arguments& args) {
  auto registry = std::make_shared<ZarnAIModelRegistry>(io.get_executor(), std::nullopt, std::nullopt);
  auto synced = run(io, registry->syncIfNeeded(args.flag("--force")));
  Json discovered = Json::array();
  if (args.flag("--discover")) {
    auto found = run(io, registry->discoverLocalModels(
                             args.option("--ollama").value_or(ZarnAIModelCatalogStore::defaultOllamaBaseURL),
                             args.option("--lmstudio").value_or(ZarnAIModelCatalogStore::defaultLMStudioBaseURL)));
    for (const auto& model : found) discovered.push_back(model.id);
  }
  Json out{{"origin", std::string(rawValue(synced.meta.origin))},
           {"catalogVersion", synced.document.catalogVersion},
           {"models", synced.document.models.size()},
           {"updated", synced.updated},
           {"discovered", discovered}};
  std::cout << writeJSON(out, false) << std::endl;
  return 0;
}

// Keeps the key in the output with a null value when the number is absent, so a reader can tell
// "not reported" from zero.
Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Checks all arguments before any client exists, so a usage error sends nothing. An unknown
// provider name counts as a missing one, and the prompt has to arrive as a single word, quoted if
// it contains spaces.
int chat(asio::io_context& io, const Arguments& args) {
  auto providerName = args.option("--provider");
  auto endpoint = args.option("--endpoint");
  auto model = args.option("--model");
  std::optional<ZarnAIProvider> provider = providerName ? ZarnAIProvider::fromRawValue(*providerName) : std::nullopt;
  if (!provider || !endpoint || !model || args.positional.size() != 1) return kExitUsage;

  // Streamed pieces are printed from a callback, the rest from this thread; the lock keeps each
  // JSON line whole.
  std::mutex outputMutex;
  auto print = [&](const Json& line) {
    std::lock_guard lock(outputMutex);
    std::cout << writeJSON(line, false) << std::endl;
  };
  // Declared before the client because the client's callback holds a reference to it, so it must
  // be destroyed after the client.
  std::optional<ZarnAIBillingBalance> balance;
  ZarnAIClient client(nullptr, nullptr, [&balance](ZarnAIBillingBalance b) -> Task<void> {
    balance = b;
    co_return;
  });
  const auto config = ZarnAIConfig::make(*provider, *endpoint, *model);
  const auto system = args.option("--system").value_or("");
  if (args.flag("--stream")) {
    run(io, client.completeStreaming(system, args.positional[0], config, args.option("--key"),
                                     [&](std::string_view delta) {
                                       print(Json{{"delta", std::string(delta)}});
                                       return true;
                                     }));
  } else {
    print(Json{{"delta", run(io, client.complete(system, args.positional[0], config, args.option("--key")))}});
  }
  // Checked only once the request has ended, so the balance line follows the answer. No callback
  // means no line.
  if (balance) {
    print(Json{{"availableUSD", optionalNumber(balance->availableUSD)},
               {"creditsAvailable", optionalNumber(balance->creditsAvailable)}});
  }
  return 0;
}

// Answers the calls the agent loop makes. A name other than echo comes back as a failed result
// instead of an exception, and a "text" that is missing or not a string gives an empty reply.
Task<ZarnAgentToolResult> echoTool(ZarnAgentToolCall call) {
  if (call.name != "echo") co_return ZarnAgentToolResult{false, "Unknown tool: " + call.name, false};
  auto text = call.arguments.find("text");
  co_return ZarnAgentToolResult{true, text == call.arguments.end() ? "" : text->second.stringValue().value_or(""),
                                false};
}

// Follows the same argument rules as chat(), with a step limit added, and prints the answer only
// after the whole loop has returned.
int agentRun(asio::io_context& io, const Arguments& args) {
  auto providerName = args.option("--provider");
  auto endpoint = args.option("--endpoint");
  auto model = args.option("--model");
  std::optional<ZarnAIProvider> provider = providerName ? ZarnAIProvider::fromRawValue(*providerName) : std::nullopt;
  // The default goes through the same parser as a given value, so an empty result can only mean
  // that the user's text was not a valid integer.
  auto maxSteps = parseDecimalInteger<int>(args.option("--max-steps").value_or("6"));
  if (!provider || !endpoint || !model || !maxSteps || args.positional.size() != 1) return kExitUsage;

  // The third part is a JSON schema for the arguments: an object with one required string, "text".
  // The name must match the one echoTool() compares with.
  ZarnAgentToolDefinition echo{
      "echo",
      "Gives back the text it is handed.",
      {{"type", AnySendableValue::string("object")},
       {"properties",
        AnySendableValue::object({{"text", AnySendableValue::object({{"type", AnySendableValue::string("string")}})}})},
       {"required", AnySendableValue::array({AnySendableValue::string("text")})}}};
  // Flushes after each step, so a reader on a pipe sees progress while the loop is still running.
  auto printStep = [](ZarnAgentStepRecord step) -> Task<void> {
    std::cout << writeJSON(Json{{"step", {{"toolName", step.toolName}, {"summary", step.summary}, {"ok", step.ok}}}},
                           false)
              << std::endl;
    co_return;
  };
  ZarnAgentChatEngine engine(nullptr);
  auto answer =
      run(io, engine.runAgentLoop(args.option("--system").value_or("You can call the echo tool."), {},
                                  args.positional[0], {echo}, ZarnAIConfig::make(*provider, *endpoint, *model),
                                  args.option("--key"), *maxSteps, printStep, echoTool));
  std::cout << writeJSON(Json{{"answer", answer}}, false) << std::endl;
  return 0;
}

// script BUILDER --name value...: the page script, or nothing for bad arguments.
std::optional<std::string> pageScript(int argc, char** argv) {
  // Works in three stages: collect name and value pairs, reject names the builder does not know,
  // then convert the values and call the builder. Each failure gives an empty result, which main()
  // reports as a usage error.
  if (argc < 3) return std::nullopt;
  const std::string builder = argv[2];
  std::map<std::string, std::string> values;
  for (int i = 3; i < argc; i += 2) {
    std::string name = argv[i];
    // Words are read in pairs, so a name at the end without a value is refused: in "script click
    // --target" argc is 4 and i + 1 is 4 as well.
    if (!name.starts_with("--") || i + 1 >= argc) return std::nullopt;
    // Stored without the two dashes, to match the names in the table below. A repeated name
    // overwrites the earlier value.
    values[name.substr(2)] = argv[i + 1];
  }
  // The argument names each builder accepts. A new builder needs an entry here and a branch below;
  // with only the entry it would fall through to the scroll code at the end.
  const std::map<std::string, std::vector<std::string>> known{
      {"snapshot", {"max-nodes", "max-text-chars", "mode", "diff"}},
      {"extract-text", {"max-chars"}},
      {"inspect", {"target"}},
      {"click", {"target", "label"}},
      {"fill", {"target", "value", "label"}},
      {"press-key", {"key"}},
      {"scroll", {"direction", "amount"}}};
  auto allowed = known.find(builder);
  if (allowed == known.end()) return std::nullopt;
  for (const auto& [name, value] : values) {
    if (std::find(allowed->second.begin(), allowed->second.end(), name) == allowed->second.end()) return std::nullopt;
  }
  auto text = [&](const char* name, const char* fallback) {
    auto it = values.find(name);
    return it == values.end() ? std::string(fallback) : it->second;
  };
  // Keeps an absent label apart from an empty one, which text() with an empty fallback could not
  // do.
  auto optionalText = [&](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The fallback is turned into text and parsed back, so one path serves both cases and only a
  // malformed user value gives an empty result.
  auto number = [&](const char* name, int fallback) {
    return parseDecimalInteger<int>(text(name, std::to_string(fallback).c_str()));
  };
  namespace page = ZarnWebPageAgentBridge;
  if (builder == "snapshot") {
    auto nodes = number("max-nodes", 120);
    auto chars = number("max-text-chars", 4000);
    auto diff = text("diff", "false");
    // Only the exact words true and false are accepted for diff. The mode text is passed on as
    // given.
    if (!nodes || !chars || (diff != "true" && diff != "false")) return std::nullopt;
    return page::snapshotScript(*nodes, *chars, text("mode", "all"), diff == "true");
  }
  if (builder == "extract-text") {
    auto chars = number("max-chars", 8000);
    if (!chars) return std::nullopt;
    return page::extractTextScript(*chars);
  }
  // Checked before the lookups below, because operator[] on the map would quietly add an empty
  // target. Only presence counts, so an empty value passes.
  if (!values.count("target") && (builder == "inspect" || builder == "click" || builder == "fill")) return std::nullopt;
  if (builder == "inspect") return page::inspectTargetScript(values["target"]);
  auto label = optionalText("label");
  if (builder == "click") return page::clickScript(values["target"], label);
  if (builder == "fill") {
    if (!values.count("value")) return std::nullopt;
    return page::fillScript(values["target"], values["value"], label);
  }
  if (builder == "press-key") {
    if (!values.count("key")) return std::nullopt;
    return page::pressKeyScript(values["key"]);
  }
  // Only scroll gets this far, as each of the other builders has returned by now.
  auto amount = number("amount", 600);
  if (!amount) return std::nullopt;
  return page::scrollScript(text("direction", "down"), *amount);
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  using namespace zarn;
  // Read ahead of parse(), which would refuse page arguments such as --max-nodes as unknown
  // options.
  const std::string command = argc > 1 ? argv[1] : "";
  // The page commands take arguments of their own and need no loop.
  if (command == "script") {
    auto script = pageScript(argc, argv);
    if (!script) {
      std::cerr << "usage: ai-tool script BUILDER [--ARG VALUE]...\n";
      return kExitUsage;
    }
    std::cout << *script << std::endl;
    return 0;
  }
  if (command == "format-snapshot") {
    if (argc != 2) return kExitUsage;
    // Stream buffer iterators read to the end of input and keep whitespace, so the reply arrives
    // unchanged.
    std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::cout << ZarnWebPageAgentBridge::formatCompactSnapshot(input) << std::endl;
    return 0;
  }
  if (command == "risky") {
    if (argc < 3 || argc > 5) {
      std::cerr << "usage: ai-tool risky TARGET [LABEL [TEXT]]\n";
      return kExitUsage;
    }
    // Leaves out what was not typed: with "risky T L" argc is 4, so index 3 gives a label and
    // index 4 gives nothing. The views stay valid because argv lasts as long as the program.
    auto optionalArg = [&](int i) { return argc > i ? std::optional<std::string_view>(argv[i]) : std::nullopt; };
    std::cout << (ZarnWebPageAgentBridge::isRiskyAction(argv[2], optionalArg(3), optionalArg(4)) ? "true" : "false")
              << std::endl;
    return 0;
  }
  auto args = parse(argc, argv);
  if (!args || (args->command != "catalog" && args->command != "chat" && args->command != "agent")) {
    std::cerr << "usage: ai-tool catalog [--force] [--discover] | chat --provider P --endpoint URL --model M "
                 "[--key K] [--stream] PROMPT | agent --provider P --endpoint URL --model M [--max-steps N] MESSAGE "
                 "| script BUILDER [--ARG VALUE]... | format-snapshot | risky TARGET [LABEL [TEXT]]\n";
    return kExitUsage;
  }
  asio::io_context io;
  // Without this guard run() would find no work and return at once, and a coroutine queued later
  // would never start, leaving its future waiting forever.
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  int status = 0;
  // Errors have to be caught here: leaving main() with the runner still joinable would end the
  // program through std::terminate.
  try {
    if (args->command == "catalog") {
      status = catalog(io, *args);
    } else if (args->command == "chat") {
      status = chat(io, *args);
    } else {
      status = agentRun(io, *args);
    }
    if (status == kExitUsage) std::cerr << "ai-tool: missing or unknown " << args->command << " arguments\n";
  } catch (const std::exception& error) {
    std::cerr << "ai-tool: " << error.what() << "\n";
    status = kExitFailed;
  }
  // Dropping the guard lets the loop end, stop() makes it return even if work is still queued, and
  // the join must come before the context is destroyed because the thread uses it.
  guard.reset();
  io.stop();
  runner.join();
  return status;
}
