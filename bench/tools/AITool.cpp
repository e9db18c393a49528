// Drives the kit's AI catalogue and chat client from the command line:
//
//   ai-tool catalog [--force] [--discover] [--ollama URL] [--lmstudio URL]
//   ai-tool chat --provider P --endpoint URL --model M [--key K] [--stream] [--system S] PROMPT
//
// catalog syncs the catalogue cache ($XDG_DATA_HOME/Halvorn/AI, the URL from
// HALVORN_AI_MODELS_URL or the defaults) and prints one JSON object: origin,
// catalogVersion, models (their number), updated and discovered (the ids found on the
// local servers, with --discover). chat prints {"delta":…} for each piece as it
// arrives (one piece for a one-shot answer), then {"availableUSD":…,"creditsAvailable":…}
// when the gateway reported a balance. Errors go to stderr with exit 1; bad arguments
// exit 2.

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/AI/ZarnAIModelCatalogStore.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"

namespace zarn {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Arguments {
  std::string command;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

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

std::optional<Arguments> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Arguments args;
  args.command = argv[1];
  const std::vector<std::string> valued{"--provider", "--endpoint", "--model", "--key", "--system", "--ollama",
                                        "--lmstudio"};
  const std::vector<std::string> flags{"--force", "--discover", "--stream"};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      if (i + 1 >= argc) return std::nullopt;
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
  return asio::co_spawn(io, std::move(task), asio::use_future).get();
}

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

Json optionalNumber(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

int chat(asio::io_context& io, const Arguments& args) {
  auto providerName = args.option("--provider");
  auto endpoint = args.option("--endpoint");
  auto model = args.option("--model");
  std::optional<ZarnAIProvider> provider = providerName ? ZarnAIProvider::fromRawValue(*providerName) : std::nullopt;
  if (!provider || !endpoint || !model || args.positional.size() != 1) return kExitUsage;

  std::mutex outputMutex;
  auto print = [&](const Json& line) {
    std::lock_guard lock(outputMutex);
    std::cout << writeJSON(line, false) << std::endl;
  };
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
  if (balance) {
    print(Json{{"availableUSD", optionalNumber(balance->availableUSD)},
               {"creditsAvailable", optionalNumber(balance->creditsAvailable)}});
  }
  return 0;
}

}  // namespace
}  // namespace zarn

int main(int argc, char** argv) {
  using namespace zarn;
  auto args = parse(argc, argv);
  if (!args || (args->command != "catalog" && args->command != "chat")) {
    std::cerr << "usage: ai-tool catalog [--force] [--discover] | chat --provider P --endpoint URL --model M "
                 "[--key K] [--stream] PROMPT\n";
    return kExitUsage;
  }
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  int status = 0;
  try {
    status = args->command == "catalog" ? catalog(io, *args) : chat(io, *args);
    if (status == kExitUsage) std::cerr << "ai-tool: missing or unknown chat arguments\n";
  } catch (const std::exception& error) {
    std::cerr << "ai-tool: " << error.what() << "\n";
    status = kExitFailed;
  }
  guard.reset();
  io.stop();
  runner.join();
  return status;
}
