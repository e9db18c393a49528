/*
 * Accepts loopback HTTP connections on a private io_context thread, reads each request up to the
 * blank line, stores its first line and answers from a queue of replies. The accept loop spawns
 * one coroutine per connection, so a connection left hanging does not stop later ones. The test
 * thread and the server thread share the reply queue and the request log under one mutex. A test
 * queues replies with script(), points its client at announceURL() and then reads requests().
 */
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/DirectPeerEndpoint.h"

namespace zarn::test {

// An HTTP tracker on 127.0.0.1 with its own thread: records every request line and
// answers from a script (status and body), or holds the connection open unanswered.
class ScriptedHTTPTracker {
 public:
  struct Reply {
    int status = 200;
    Bytes body;
    bool hang = false;
  };

  static Bytes peersReply(std::int64_t interval, const std::vector<DirectPeerEndpoint>& peers,
                          std::optional<std::string> warning = std::nullopt, std::int64_t complete = 0,
                          std::int64_t incomplete = 0) {
    // Peers go out as a list of dictionaries with ip and port keys, not as the compact byte
    // string.
    BencodeValue::List list;
    for (const auto& p : peers) {
      list.push_back(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
          {"ip", BencodeValue::string(p.host)}, {"port", BencodeValue::integer(p.port)}}));
    }
    std::map<std::string, BencodeValue> dict{{"interval", BencodeValue::integer(interval)},
                                             {"complete", BencodeValue::integer(complete)},
                                             {"incomplete", BencodeValue::integer(incomplete)},
                                             {"peers", BencodeValue::list(list)}};
    // The key is absent, not empty, when no warning was given.
    if (warning) dict["warning message"] = BencodeValue::string(*warning);
    return BencodeEncoder::encode(BencodeValue::dictionary(dict));
  }

  // On `address` of the constructing thread's network namespace.
  explicit ScriptedHTTPTracker(const std::string& address = "127.0.0.1")
      : host_(address), acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0)) {
    // The accept loop is queued before the thread starts, because run() returns at once when it
    // has no work.
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedHTTPTracker() {
    // The accept loop keeps work pending, so run() has to be stopped before the join can finish.
    io_.stop();
    thread_.join();
  }

  [[nodiscard]] std::string announceURL() const {
    // The constructor binds port 0 and the system picks a free port, which is read back here.
    return "http://" + host_ + ":" + std::to_string(acceptor_.local_endpoint().port()) + "/announce";
  }
  // Replies are used in order; the last one repeats.
  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, handle(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> handle(asio::ip::tcp::socket socket) {
    std::string data;
    asio::error_code ec;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // Logged before the reply is chosen, so a request that is left hanging is recorded too.
      requests_.push_back(data.substr(0, data.find("\r\n")));
      if (!replies_.empty()) {
        reply = replies_.front();
        // With replies A and B queued, the first request gets A and every later one gets B. With
        // nothing queued, the default Reply gives status 200 and an empty body.
        if (replies_.size() > 1) replies_.pop_front();
      }
    }
    if (reply.hang) {
      // The socket would close when this coroutine ends, so it is moved to a member that outlives
      // it.
      held_.push_back(std::move(socket));
      co_return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Length: " +
                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The buffers only point at head and reply.body, which stay alive in the coroutine frame until
    // the write completes.
    std::vector<asio::const_buffer> buffers{asio::buffer(head), asio::buffer(reply.body)};
    co_await asio::async_write(socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
  }

  std::string host_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<std::string> requests_;
  std::vector<asio::ip::tcp::socket> held_;
};

}  // namespace zarn::test
