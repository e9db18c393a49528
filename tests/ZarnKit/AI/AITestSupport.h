/*
 * Builds AI catalogue documents as JSON and runs a local Python server that plays the AI services
 * for tests. Provider and model records are put together into a document by aiDocumentJSON.
 * AIServers shares a temporary directory with its server process: the port and the logs are read
 * from files there, and release() leaves a file there. The logs are read afresh on each call, so
 * tests wait by polling rather than by holding a connection.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

// Smallest sound records of the catalogue, as JSON, for cases to break one key at a time.
inline Json aiProviderJSON(const std::string& id) {
  // The id also serves as the short name and the start of the name, so "p" is shown as "p name".
  // The URLs use the reserved .invalid domain, which never resolves, so a request sent there by
  // mistake fails.
  return Json{{"id", id},         {"name", id + " name"},       {"shortName", id},   {"deployment", "cloud"},
              {"apiFormat", "openai-compatible"},               {"defaultBaseUrl", "https://example.invalid/v1"},
              {"chatPath", "/chat/completions"},                {"modelsPath", "/models"},
              {"authType", "bearer"},                           {"authHeader", "Authorization"},
              {"requiresApiKey", true},                         {"apiKeyPrefix", "sk-"},
              {"website", "https://example.invalid"},           {"apiKeyUrl", "https://example.invalid/keys"},
              {"docsUrl", "https://example.invalid/docs"},      {"status", "active"},
              {"accentColor", "#112233"},                       {"sortOrder", 1},
              {"description", {{"tr", "açıklama"}, {"en", "description"}}}};
}

inline Json aiCapabilitiesJSON() {
  // Starts with every capability off, so a case switches on just the ones it is about.
  Json caps = Json::object();
  for (const char* key : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs", "jsonMode",
                          "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse", "codeExecution",
                          "pdfInput", "audioInput", "audioOutput"}) {
    caps[key] = false;
  }
  return caps;
}

inline Json aiModelJSON(const std::string& id, const std::string& providerId = "openai",
                        std::vector<std::string> aliases = {}) {
  // The three names differ on purpose of lookup: id "m" gives apiModelId "m-api" and displayName
  // "m display", so a test can tell which one the code under test used.
  return Json{{"id", id},
              {"providerId", providerId},
              {"apiModelId", id + "-api"},
              {"aliases", aliases},
              {"displayName", id + " display"},
              {"family", "family"},
              {"vendor", "vendor"},
              {"tier", "small"},
              {"deployment", "cloud"},
              {"status", "active"},
              {"contextWindow", 8192},
              {"maxOutputTokens", 4096},
              {"defaultMaxOutputTokens", 1024},
              {"defaultTemperature", 0.7},
              {"supportsTemperature", true},
              {"usesMaxCompletionTokens", false},
              {"modalities", {{"input", {"text"}}, {"output", {"text"}}}},
              {"capabilities", aiCapabilitiesJSON()},
              {"reasoningEffortLevels", Json::array()},
              {"recommendedFor", {"chat"}},
              {"tags", Json::array()},
              {"sortOrder", 0},
              {"summary", {{"tr", "özet"}, {"en", "summary"}}},
              {"strengths", {{"tr", Json::array()}, {"en", {"fast"}}}},
              {"limitations", {{"tr", Json::array()}, {"en", Json::array()}}}};
}

inline Json aiDocumentJSON(std::vector<Json> models, std::vector<Json> providers = {},
                           const std::string& version = "test-1") {
  // With the default empty provider list, a model's providerId, "openai" unless given, names no
  // provider in the document. Pass a matching provider when a case needs the link to resolve.
  return Json{{"schemaVersion", 1},  {"catalogVersion", version}, {"updatedAt", "2026-01-01T00:00:00Z"},
              {"ttlSeconds", 60},    {"source", "test"},          {"providers", providers},
              {"models", models}};
}

// Polls `condition` every few milliseconds up to a generous bound.
template <typename F>
bool pollUntil(F&& condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
  // The steady clock keeps the bound right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline catches a condition that came true during the final sleep, and
  // gives a zero bound one check. The condition may run many times, so it must bear being
  // repeated.
  return condition();
}

// The JSON values of a tool's output, one a line.
inline std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    // Blank lines are skipped. For "1\n\n2" the spans are 0 to 1, 2 to 2 (empty) and 3 to 4,
    // giving the values 1 and 2.
    if (end > start) out.push_back(parseJSON(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

inline std::string readWholeFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed before the function returns and
  // can be read at once.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// tests/support/peers/ai_servers.py on loopback: Ollama, LM Studio, OpenAI-style and
// gateway answers by scenario, each request and stream event recorded.
class AIServers {
 public:
  AIServers() {
    process_.emplace(std::vector<std::string>{"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/ai_servers.py"),
                                              dir_.path().string()});
    // The server is ready once server.json appears in the directory passed to it. The wait is
    // bounded at 20 seconds, after which the read below goes ahead regardless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "server.json") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = parseJSON(readWholeFile(dir_ / "server.json"))["port"].get<int>();
  }

  [[nodiscard]] std::string base(const std::string& scenario) const {
    // The scenario is the first path segment, so one server can answer many scenarios and a test
    // picks one by its base URL.
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + scenario;
  }
  [[nodiscard]] std::vector<Json> records(const char* file) const {
    std::vector<Json> out;
    // A log that does not exist yet gives an empty list. Each call reads the file from the start,
    // so the result includes every record logged so far.
    std::ifstream in(dir_ / file);
    std::string line;
    while (std::getline(in, line)) out.push_back(parseJSON(line));
    return out;
  }
  [[nodiscard]] std::vector<Json> requests() const { return records("requests.jsonl"); }
  [[nodiscard]] std::vector<Json> events() const { return records("events.jsonl"); }
  // Polls the event log for `name` of `scenario`, up to a generous bound.
  [[nodiscard]] bool waitForEvent(const std::string& name, const std::string& scenario,
                                  std::chrono::seconds bound = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The log is searched at least once, even with a zero bound. The whole log counts, so an event
    // recorded before the call satisfies it at once; this cannot wait for a second occurrence.
    do {
      for (const auto& event : events()) {
        if (event["event"] == name && event["scenario"] == scenario) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // The signal is the file itself, and nothing in this class removes it, so it stays in place for
  // the rest of the object's life.
  void release() const { writeWholeFile(dir_ / "release", "go"); }
  [[nodiscard]] const std::filesystem::path& workdir() const { return dir_.path(); }

 private:
  // Members are destroyed in reverse order, so the process handle goes before the directory its
  // server writes to. Keep dir_ declared first.
  TempDir dir_;
  std::optional<ServerProcess> process_;
  int port_ = 0;
};

}  // namespace zarn::test
