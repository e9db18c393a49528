/*
 * Lets a test write the model's side of a conversation in advance. One queue serves all three chat
 * paths, so replies go out in the order of the requests whichever path they use. The mutex guards
 * that queue, because the server's handlers take from it while the test may still be adding. The
 * static builders make reply bodies in the chat-completions shape.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/JSON.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"

namespace zarn::test {

// An OpenAI-compatible (and Ollama-shaped) chat server on loopback that answers each
// POST with the next reply of a queue the test sets, and records every request body.
// With the queue empty it answers 500.
class ScriptedChatServer {
 public:
  using Answer = FakeCreditsGateway::Answer;

  ScriptedChatServer() {
    for (const char* path : {"/v1/chat/completions", "/api/chat", "/v1/ai/chat/completions"}) {
      // The handler captures this, so the object has to stay where it was built; its mutex member
      // already rules out copying and moving.
      server_.on(std::string("POST ") + path, [this](const FakeCreditsGateway::Recorded&) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return Answer{500, R"({"message":"no more replies"})", {}};
        auto next = queue_.front();
        queue_.pop_front();
        return next;
      });
    }
  }

  [[nodiscard]] std::string endpoint(const char* path = "/v1/chat/completions") const {
    return server_.baseURL() + path;
  }
  [[nodiscard]] std::string baseURL() const { return server_.baseURL(); }

  void reply(Json body, int status = 200, std::map<std::string, std::string> headers = {}) {
    std::lock_guard lock(mutex_);
    queue_.push_back(Answer{status, writeJSON(body, false), std::move(headers)});
  }
  // Sends the text exactly as given, so a test can also answer with something that is not JSON.
  void replyText(int status, std::string body) {
    std::lock_guard lock(mutex_);
    queue_.push_back(Answer{status, std::move(body), {}});
  }

  [[nodiscard]] std::vector<FakeCreditsGateway::Recorded> requests() const { return server_.requests(); }
  // Bodies keep the order in which the server recorded the requests, so index 1 is the second
  // request. Each one is parsed as JSON.
  [[nodiscard]] std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& request : server_.requests()) out.push_back(parseJSON(request.body));
    return out;
  }

  // A chat-completions reply whose message carries native tool calls.
  static Json toolCallsReply(const std::vector<std::pair<std::string, Json>>& calls, const std::string& content = "") {
    Json list = Json::array();
    // Ids start again at call_1 in every reply, so they are unique within one reply only.
    int n = 0;
    for (const auto& [name, arguments] : calls) {
      // The arguments are sent as a string of JSON text, not as a nested object, as the
      // chat-completions format has it.
      list.push_back(Json{{"id", "call_" + std::to_string(++n)},
                          {"type", "function"},
                          {"function", {{"name", name}, {"arguments", writeJSON(arguments, false)}}}});
    }
    Json message{{"role", "assistant"}, {"tool_calls", list}};
    // A reply that only calls tools has null content rather than an empty string, so callers have
    // to cope with both.
    message["content"] = content.empty() ? Json(nullptr) : Json(content);
    return Json{{"choices", Json::array({Json{{"message", message}}})}};
  }
  static Json textReply(const std::string& text) {
    return Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", text}}}}})}};
  }

 private:
  FakeCreditsGateway server_;
  mutable std::mutex mutex_;
  std::deque<Answer> queue_;
};

}  // namespace zarn::test
