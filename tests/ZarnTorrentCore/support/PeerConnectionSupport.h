/*
 * Lets a test drive a peer connection without a real session, then check what it reported and what
 * reached the disk. The delegate's callbacks add to one record under a mutex, and the test reads
 * copies of that record. The waiting helpers are coroutines that yield to their executor, so the
 * connection keeps running while a test polls the record. A last helper reads a torrent's files
 * back for comparison with the expected content.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZarnTorrentCore/Wire/PeerConnection.h"
#include "tests/ZarnTorrentCore/support/StorageFixtures.h"

namespace zarn::test {

// A session stand-in that records every callback of a peer connection.
class RecordingSessionDelegate final : public PeerSessionDelegate {
 public:
  // Each list keeps the order in which its own calls arrived; the order between two lists is not
  // recorded.
  struct Events {
    int disconnects = 0;
    std::vector<std::int64_t> completedPieces;
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> failedPieces;
    std::vector<std::pair<std::int64_t, std::string>> writeFailures;
    std::vector<std::string> writeFailureFiles;
    std::vector<BlockRequest> endgameBlocks;
    std::int64_t downloadedBytes = 0;
    std::int64_t uploadedBytes = 0;
    // Calls are counted beside the byte sums, so two reports of 100 bytes can be told from one of
    // 200: the sum is 200 both times, the count 2 or 1.
    int downloadReports = 0;
    int uploadReports = 0;
    std::vector<DirectPeerEndpoint> pexPeers;
    std::vector<std::int64_t> metadataOffers;
    std::vector<std::pair<std::int64_t, Bytes>> metadataPieces;
    std::vector<std::int64_t> metadataSliceRequests;
  };

  // What peerDidOfferMetadata answers, and the slice handed out for metadata requests.
  std::vector<std::int64_t> metadataPiecesToRequest;
  // Handed out whatever piece index is asked for. The callbacks read it under the mutex but a test
  // sets it without, so fill it in before the connection can call back; the same goes for the
  // other two public settings.
  std::optional<std::pair<std::int64_t, Bytes>> metadataSlice;
  // A session that fails while told of an endgame block.
  bool failEndgameCallback = false;

  // The copy is a snapshot: later callbacks do not change it, so a polling test has to call this
  // again.
  Events events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // As in the other callbacks, nothing is awaited while the lock is held, so the mutex is released
  // on the thread that took it and cannot stay locked across a suspension.
  Task<void> peerDidCompletePiece(std::string, PieceIndex pieceIndex, std::int64_t) override {
    std::lock_guard lock(mutex_);
    events_.completedPieces.push_back(pieceIndex.raw());
    co_return;
  }
  Task<void> peerDidFailPieceHash(PieceIndex pieceIndex, std::vector<std::string> hosts) override {
    std::lock_guard lock(mutex_);
    events_.failedPieces.emplace_back(pieceIndex.raw(), std::move(hosts));
    co_return;
  }
  Task<void> peerDidFailToWritePiece(PieceIndex pieceIndex, std::string errorDescription,
                                     std::string fileName) override {
    std::lock_guard lock(mutex_);
    // Both lists grow under one lock, so the same position in each describes the same failure.
    events_.writeFailures.emplace_back(pieceIndex.raw(), std::move(errorDescription));
    events_.writeFailureFiles.push_back(std::move(fileName));
    co_return;
  }
  Task<void> peerDidReceiveEndgameBlock(std::string, BlockRequest block) override {
    std::lock_guard lock(mutex_);
    // Recorded before the throw, so a test can still see which block was reported when the
    // callback fails.
    events_.endgameBlocks.push_back(block);
    if (failEndgameCallback) throw std::runtime_error("session failed");
    co_return;
  }
  Task<void> peerDidUploadBytes(std::string, std::int64_t bytes) override {
    std::lock_guard lock(mutex_);
    events_.uploadedBytes += bytes;
    ++events_.uploadReports;
    co_return;
  }
  Task<void> peerDidDownloadBytes(std::string, std::int64_t bytes) override {
    std::lock_guard lock(mutex_);
    events_.downloadedBytes += bytes;
    ++events_.downloadReports;
    co_return;
  }
  Task<void> peerDidReceivePEX(std::string, std::vector<DirectPeerEndpoint> peers) override {
    std::lock_guard lock(mutex_);
    // The peers of successive messages run together here, and a message without peers leaves no
    // trace.
    events_.pexPeers.insert(events_.pexPeers.end(), peers.begin(), peers.end());
    co_return;
  }
  Task<std::vector<std::int64_t>> peerDidOfferMetadata(std::string, std::int64_t totalSize) override {
    std::lock_guard lock(mutex_);
    events_.metadataOffers.push_back(totalSize);
    co_return metadataPiecesToRequest;
  }
  Task<void> peerDidDeliverMetadataPiece(std::string, std::int64_t piece, std::int64_t, Bytes data) override {
    std::lock_guard lock(mutex_);
    events_.metadataPieces.emplace_back(piece, std::move(data));
    co_return;
  }
  Task<std::optional<std::pair<std::int64_t, Bytes>>> peerRequestedMetadataSlice(std::int64_t piece) override {
    std::lock_guard lock(mutex_);
    events_.metadataSliceRequests.push_back(piece);
    co_return metadataSlice;
  }
  Task<void> peerDidDisconnect(std::string) override {
    std::lock_guard lock(mutex_);
    ++events_.disconnects;
    co_return;
  }

 private:
  mutable std::mutex mutex_;
  Events events_;
};

// Waits (in real time, letting the context run) until `condition` holds.
inline Task<bool> eventually(std::function<bool()> condition,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The condition is tested before the deadline, so it runs at least once even with a limit of
  // zero, and one that already holds returns without any wait.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(2));
    // Awaiting the timer hands the thread back to the executor. A blocking sleep here would hold
    // up the very handlers that the condition may be waiting for.
    co_await timer.async_wait(asio::use_awaitable_t<Executor>{});
  }
  co_return true;
}

inline Task<void> pauseFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable_t<Executor>{});
}

// The bytes of a torrent's files below `saveDirectory`, concatenated in file order;
// nothing when a file is missing or has the wrong size.
inline std::optional<Bytes> readTorrentFiles(const TorrentMetainfo& metainfo,
                                             const std::filesystem::path& saveDirectory) {
  Bytes out;
  for (const auto& file : metainfo.files) {
    auto path = saveDirectory;
    for (const auto& component : file.pathComponents) path /= component;
    std::error_code ec;
    // With an error code, file_size does not throw but returns the largest uintmax_t, so a missing
    // file ends here rather than in an exception.
    if (std::filesystem::file_size(path, ec) != static_cast<std::uintmax_t>(file.length) || ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    Bytes chunk(static_cast<std::size_t>(file.length));
    // The size was checked above, so the buffer matches the file. An empty file adds no bytes but
    // still has to exist.
    in.read(reinterpret_cast<char*>(chunk.data()), file.length);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

}  // namespace zarn::test
