// The engine is freed once shut down, also after its stream server served players,
// and leaves no work behind on its context.

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ZarnKit/Runtime/Asio.h"
#include "tests/ZarnTorrentCore/Engine/EngineFixtures.h"

namespace zarn {
namespace {

using namespace enginetest;
using asio::ip::tcp;

struct Fetched {
  std::string head;
  std::string body;
};

// One request over a loopback socket; `readAnswer` false leaves the answer unread
// and the socket open, as a player that paused would.
Task<Fetched> fetch(std::uint16_t port, std::string target, std::string range, bool readAnswer,
                    std::shared_ptr<tcp::socket>& keep) {
  auto socket = std::make_shared<tcp::socket>(co_await asio::this_coro::executor);
  co_await socket->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                 asio::use_awaitable_t<Executor>{});
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!range.empty()) request += "Range: " + range + "\r\n";
  request += "\r\n";
  co_await asio::async_write(*socket, asio::buffer(request), asio::use_awaitable_t<Executor>{});
  Fetched out;
  if (!readAnswer) {
    keep = socket;
    co_return out;
  }
  std::string all;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto [error, n] = co_await socket->async_read_some(asio::buffer(buffer),
                                                       asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
    all.append(buffer.data(), n);
    if (error) break;
  }
  auto split = all.find("\r\n\r\n");
  out.head = all.substr(0, split);
  out.body = split == std::string::npos ? "" : all.substr(split + 4);
  co_return out;
}

class EngineStreamRelease : public EngineTest {};

TEST_F(EngineStreamRelease, TheEngineIsFreedAfterItsStreamServerServed) {
  struct Case {
    const char* name;
    bool complete;      // the file is on disk, else every piece is missing
    bool readsAnswer;   // the client reads its answer to the end, else it stays connected
  };
  const Case cases[] = {
      {"a finished file read to the end", true, true},
      {"a finished file the player stops reading", true, false},
      {"a missing piece a player waits for", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sample = test::makeSampleTorrent("movie", {{{"movie.mkv"}, 1 << 20}}, 16384, false);
    const auto key = sample.metainfo->infoHash.hexString();
    store_->ensureDirectories();
    ASSERT_TRUE(store_->saveTorrentFile(sample.metainfo->serializedTorrentData(), key));
    std::filesystem::create_directories(dir_ / "downloads");
    std::filesystem::remove(dir_ / "downloads" / "movie.mkv");
    if (c.complete) std::ofstream(dir_ / "downloads" / "movie.mkv", std::ios::binary) << asChars(sample.content);
    store_->saveRecords({record(key, c.complete ? TorrentStatus::seeding : TorrentStatus::paused)});

    std::weak_ptr<TorrentEngine> weak;
    std::shared_ptr<tcp::socket> player;
    {
      // The system clock, as in the program: the server's time-outs run on it.
      auto env = environment();
      env.clock = systemClock();
      auto engine = make(settings(), std::move(env));
      weak = engine;
      runAwaitable(engine->start(false, true, nullptr, nullptr));
      if (c.complete) {
        ASSERT_TRUE(pumpUntil([&] { return statusOf(key) != TorrentStatus::checking; }));
      }
      auto url = runAwaitable(engine->mediaStreamURL(key, 0, "movie.mkv"));
      ASSERT_TRUE(url);
      const auto port = runAwaitable(engine->state()).streamServerPort;
      const auto target = url->substr(url->find("/stream/"));
      auto answer = runAwaitable(fetch(port, target, "bytes=100-199", c.readsAnswer, player));
      if (c.readsAnswer) {
        EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "HTTP/1.1 206 Partial Content");
      } else {
        // The request is being served (or waits for its piece) while the engine stops.
        auto server = Probe::streamServer(*engine);
        ASSERT_TRUE(pumpUntil([&] { return server->activeConnections() > 0; }));
      }
      runAwaitable(runtime_->shutdown());
      runtime_.reset();
      engine_.reset();
    }
    // Stopping the server ends its connections, and with them every hold on the engine.
    EXPECT_TRUE(pumpUntil([&] { return weak.expired(); }, 60s));
    if (player) {
      asio::error_code ignored;
      player->close(ignored);
      player.reset();
    }
  }
}

// A save waiting for its delay when the engine stops must not keep the engine's context
// busy: the runtime would give up draining it and abandon the context with the engine.
TEST_F(EngineStreamRelease, TheShutdownEndsAProgressSaveStillWaitingForItsDelay) {
  auto engine = make(settings());
  runAwaitable(engine->start(false, false, nullptr, nullptr));
  Probe::pieceVerified(*engine);
  ASSERT_TRUE(Probe::progressSaveWaiting(*engine));
  // The test clock never reaches the delay: only the shutdown can end the wait.
  runAwaitable(runtime_->shutdown());
  EXPECT_TRUE(pumpUntil([&] { return !Probe::progressSaveWaiting(*engine); }));
  // Pieces verified after the shutdown schedule nothing.
  Probe::pieceVerified(*engine);
  EXPECT_FALSE(Probe::progressSaveWaiting(*engine));
}

}  // namespace
}  // namespace zarn
