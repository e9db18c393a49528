#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace zarn {

// The core's one error type: every failure the core judges by itself is thrown as
// this value. System and library errors pass through as they come. Messages are
// English only and shown to users as they stand.
class TorrentError : public std::exception {
 public:
  enum class Kind {
    invalidBencode,
    invalidMetainfo,
    invalidInfoHash,
    invalidMagnetURI,
    unsafeFilePath,
    fileIOFailed,
    pieceHashMismatch,
    trackerError,
    peerProtocolError,
    duplicateTorrent,
    torrentNotFound,
    creationFailed,
    bencodeDepthExceeded,
  };

  static TorrentError invalidBencode(std::string detail) { return {Kind::invalidBencode, std::move(detail)}; }
  static TorrentError invalidMetainfo(std::string detail) { return {Kind::invalidMetainfo, std::move(detail)}; }
  static TorrentError invalidInfoHash(std::string detail) { return {Kind::invalidInfoHash, std::move(detail)}; }
  static TorrentError invalidMagnetURI(std::string detail) { return {Kind::invalidMagnetURI, std::move(detail)}; }
  static TorrentError unsafeFilePath(std::string detail) { return {Kind::unsafeFilePath, std::move(detail)}; }
  static TorrentError fileIOFailed(std::string detail) { return {Kind::fileIOFailed, std::move(detail)}; }
  static TorrentError pieceHashMismatch(std::int64_t pieceIndex);
  static TorrentError trackerError(std::string detail) { return {Kind::trackerError, std::move(detail)}; }
  static TorrentError peerProtocolError(std::string detail) { return {Kind::peerProtocolError, std::move(detail)}; }
  // infoHashHex: the 40-digit lower-case hex of the hash already queued.
  static TorrentError duplicateTorrent(std::string infoHashHex) { return {Kind::duplicateTorrent, std::move(infoHashHex)}; }
  static TorrentError torrentNotFound(std::string detail) { return {Kind::torrentNotFound, std::move(detail)}; }
  static TorrentError creationFailed(std::string detail) { return {Kind::creationFailed, std::move(detail)}; }
  static TorrentError bencodeDepthExceeded() { return {Kind::bencodeDepthExceeded, {}}; }

  Kind kind() const noexcept { return kind_; }
  // The free-form detail, or the hex hash of duplicateTorrent; empty for the cases without text.
  const std::string& detail() const noexcept { return detail_; }
  std::int64_t pieceIndex() const noexcept { return pieceIndex_; }

  // The message shown for a failed core operation.
  const std::string& errorDescription() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const TorrentError& a, const TorrentError& b) noexcept {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.pieceIndex_ == b.pieceIndex_;
  }

 private:
  TorrentError(Kind kind, std::string detail, std::int64_t pieceIndex = 0);

  Kind kind_;
  std::string detail_;
  std::int64_t pieceIndex_ = 0;
  std::string message_;
};

// The text a user sees for any thrown error: a standard exception's what() (for a
// TorrentError its description), else "Unknown error".
std::string describeError(const std::exception_ptr& error);

// Readable test and log output.
inline std::ostream& operator<<(std::ostream& out, const TorrentError& error) { return out << error.what(); }

}  // namespace zarn
