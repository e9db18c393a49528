/*
 * Fetches one torrent piece from an HTTP server that holds the torrent's files, and joins the
 * parts into one buffer. Planning comes first and runs inside the call: the piece is cut into
 * per-file spans, each with its own URL. The plan then moves into a coroutine that requests the
 * spans one after another and appends them in plan order, which is what puts each byte at its
 * place in the piece. An error in planning is handed over through the returned task, just as an
 * error in fetching is.
 */
#include "ZarnTorrentCore/Network/WebSeedClient.h"

#include "ZarnKit/Foundation/CurlLibrary.h"

#include <algorithm>
#include <exception>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Network/LocalServiceGuard.h"
#include "ZarnTorrentCore/Network/ProxiedHTTPClient.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace {

[[noreturn]] void failUnexpected() { throw TorrentError::trackerError("WebSeed returned unexpected HTTP response"); }

// Encodes one path component so that it stays one segment. The second pass turns any slash left in
// the encoded text into %2F: "a/b" ends as "a%2Fb" and cannot open a new folder level.
std::string pathSegment(const std::string& component) {
  std::string encoded = percentEncode(component, PercentSet::pathAllowed);
  std::string out;
  for (char c : encoded) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// The arguments are taken by value because the coroutine can outlive the call that started it.
// pieceSize only sizes the buffer; the spans decide what goes in. The first bad span throws, and
// the bytes gathered so far are dropped.
Task<Bytes> fetchSpans(std::vector<WebSeedClient::FileSpan> spans, std::int64_t pieceSize,
                       std::shared_ptr<BandwidthThrottle> throttle, std::optional<ActiveProxyConfig> proxy,
                       double timeout) {
  Bytes piece;
  piece.reserve(static_cast<std::size_t>(pieceSize));
  for (const auto& span : spans) {
    if (span.padding) {
      // The zeros hold the place of the padding file, so the spans after it keep their offsets in
      // the piece.
      piece.insert(piece.end(), static_cast<std::size_t>(span.length), std::uint8_t{0});
      continue;
    }
    const bool atFileStart = span.startInFile == 0;
    ProxiedHTTPRequest request;
    request.url = span.url;
    // Both ends of an HTTP range are inclusive, hence the minus one: start 100 and length 50 ask
    // for bytes=100-149.
    request.setHeader("Range", "bytes=" + std::to_string(span.startInFile) + "-" +
                                   std::to_string(span.startInFile + span.length - 1));
    request.untrustedRole = UntrustedURLRole::webSeed;
    // A server that ignores the range is read only as far as the span it owes.
    request.maxBodyBytes = static_cast<std::size_t>(span.length);
    request.cutAtBodyLimit = true;
    // A 200 answer carries the file from byte 0, so it can serve a span only if the span starts
    // there. A span starting at 4096 needs a 206.
    request.wantsBody = [atFileStart](long status) { return status == 206 || (status == 200 && atFileStart); };

    auto response = co_await ProxiedHTTPClient::data(std::move(request), proxy, timeout);
    auto length = static_cast<std::size_t>(span.length);
    if (response.statusCode == 206) {
      if (response.body.size() < length) throw TorrentError::trackerError("WebSeed returned truncated piece span");
    } else if (response.statusCode != 200 || !atFileStart || response.body.size() < length) {
      failUnexpected();
    }
    // The charge comes after the answer has arrived, so a wait here holds back the next request,
    // not the one just done.
    if (throttle) co_await throttle->consumeFast(span.length);
    piece.insert(piece.end(), response.body.begin(), response.body.begin() + static_cast<std::ptrdiff_t>(length));
  }
  co_return piece;
}

Task<Bytes> rethrow(std::exception_ptr error) {
  std::rethrow_exception(error);
  // Never reached, but the co_return makes this function a coroutine, so the exception goes into
  // the task and is not thrown at the caller.
  co_return Bytes{};
}

}  // namespace

std::string WebSeedClient::fileURL(const std::string& webSeedURLString, const TorrentMetainfo& metainfo,
                                   std::size_t slot) {
  CurlURL url;
  if (!url.set(CURLUPART_URL, webSeedURLString, CURLU_NON_SUPPORT_SCHEME)) {
    throw TorrentError::trackerError("Invalid WebSeed URL: " + webSeedURLString);
  }
  const bool namesFolder = !webSeedURLString.empty() && webSeedURLString.back() == '/';
  // For a single-file torrent, a URL without a trailing slash already names the file and is
  // returned untouched.
  if (!metainfo.isMultiFile && !namesFolder) return webSeedURLString;

  std::string path = url.get(CURLUPART_PATH).value_or("/");
  // Without the slash, the first component would run into the last folder name: "/pub" and "a.iso"
  // would give "/puba.iso".
  if (path.empty() || path.back() != '/') path += '/';
  const auto& components = metainfo.namedPathComponents(slot);
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path += '/';
    path += pathSegment(components[i]);
  }
  auto rebuilt = url.set(CURLUPART_PATH, path) ? url.get(CURLUPART_URL) : std::nullopt;
  if (!rebuilt) throw TorrentError::trackerError("Invalid WebSeed URL: " + webSeedURLString);
  return *rebuilt;
}

// With files of 30 and 100 bytes and a piece size of 64, piece 0 becomes 30 bytes of the first
// file and 34 bytes from the start of the second.
std::vector<WebSeedClient::FileSpan> WebSeedClient::spansForPiece(PieceIndex pieceIndex,
                                                                  const TorrentMetainfo& metainfo,
                                                                  const std::string& webSeedURLString) {
  std::vector<FileSpan> spans;
  const auto geometry = PieceGeometry::of(metainfo);
  const auto size = geometry.pieceSize(pieceIndex);
  if (size <= 0) return spans;
  const auto start = geometry.pieceStart(pieceIndex);
  for (const auto& slice : PieceGeometry::fileSlices(metainfo.files, start, start + size)) {
    const auto& file = metainfo.files[slice.fileIndex.slot()];
    if (file.isPadding) {
      // Padding gets an empty URL, and fileURL is not called for it.
      spans.push_back(FileSpan{{}, 0, slice.length, true});
      continue;
    }
    spans.push_back(
        FileSpan{fileURL(webSeedURLString, metainfo, slice.fileIndex.slot()), slice.offsetInFile, slice.length});
  }
  return spans;
}

// This is a plain function, not a coroutine: it plans, then returns the task of fetchSpans or of
// rethrow.
Task<Bytes> WebSeedClient::fetchPiece(PieceIndex pieceIndex, const TorrentMetainfo& metainfo,
                                      const std::string& webSeedURLString,
                                      std::shared_ptr<BandwidthThrottle> downloadThrottle,
                                      std::optional<ActiveProxyConfig> proxy) const {
  // The plan is made now, so the coroutine holds no reference to the caller's records.
  std::vector<FileSpan> spans;
  try {
    spans = spansForPiece(pieceIndex, metainfo, webSeedURLString);
  } catch (...) {
    return rethrow(std::current_exception());
  }
  if (proxy && !proxy->routePeers()) proxy.reset();
  return fetchSpans(std::move(spans), PieceGeometry::of(metainfo).pieceSize(pieceIndex), std::move(downloadThrottle),
                    std::move(proxy), timeoutSeconds_);
}

}  // namespace zarn
