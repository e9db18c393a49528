// list: the queue, one line a torrent or one JSON document.

#include <algorithm>
#include <cstdio>
#include <string>

#include "ZarnKit/Foundation/JSONText.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

namespace zarn {
namespace {

// Output builds up in one buffer and goes out in pieces of about this size: a queue of
// thousands of torrents prints in a few writes, and memory stays small.
constexpr std::size_t kOutputPiece = std::size_t{1} << 16;

void appendInteger(std::string& out, std::int64_t value) { out += std::to_string(value); }

// One row as the JSON writer lays it out at this depth, keys in byte order.
void appendRowJSON(std::string& out, const QueueListingEntry& r) {
  // The category key opens the row and is always written, so it carries no comma. Every later key
  // brings its own leading ",\n", which lets the optional ones drop out without leaving a stray
  // comma. An absent limit or error leaves its key out instead of writing null.
  out += "    {\n      \"category\" : ";
  appendJSONString(out, rawValue(r.category));
  if (r.downloadLimitBytesPerSec) {
    out += ",\n      \"downloadLimitBytesPerSec\" : ";
    appendInteger(out, *r.downloadLimitBytesPerSec);
  }
  out += ",\n      \"downloadedBytes\" : ";
  appendInteger(out, r.totalDownloadedBytes);
  out += ",\n      \"id\" : ";
  appendJSONString(out, r.id);
  out += ",\n      \"infoHashHex\" : ";
  appendJSONString(out, r.infoHashHex);
  out += r.isSequential ? ",\n      \"isSequential\" : true" : ",\n      \"isSequential\" : false";
  if (r.lastError) {
    out += ",\n      \"lastError\" : ";
    appendJSONString(out, *r.lastError);
  }
  out += ",\n      \"name\" : ";
  appendJSONString(out, r.displayName);
  out += ",\n      \"saveDirectoryPath\" : ";
  appendJSONString(out, r.saveDirectoryPath);
  out += ",\n      \"status\" : ";
  appendJSONString(out, rawValue(r.status));
  if (r.uploadLimitBytesPerSec) {
    out += ",\n      \"uploadLimitBytesPerSec\" : ";
    appendInteger(out, *r.uploadLimitBytesPerSec);
  }
  out += ",\n      \"uploadedBytes\" : ";
  appendInteger(out, r.totalUploadedBytes);
  // No newline follows the brace: writeListJSON adds ",\n" between rows and closes the array after
  // the last one.
  out += "\n    }";
}

// The length is passed along, so the view needs no terminating NUL.
void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

// Builds the document by hand so that rows can leave in pieces. The write callback gets one or
// more fragments that form valid JSON only when joined in order. Count and summary go out ahead of
// the rows, so both must be final on entry, and the pointers in rows must be non-null and still
// valid.
void ZarnTorrentCLI::writeListJSON(const std::vector<const QueueListingEntry*>& rows, const std::string& summary,
                                   const std::function<void(std::string_view)>& write) {
  std::string out = "{\n  \"count\" : " + std::to_string(rows.size()) + ",\n  \"summary\" : ";
  appendJSONString(out, summary);
  out += ",\n  \"torrents\" : ";
  if (rows.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The separator depends on the row index and not on whether the buffer is empty, because the
      // buffer may just have been flushed between two rows.
      if (i > 0) out += ",\n";
      appendRowJSON(out, *rows[i]);
      // Checked after a whole row, so a piece can pass 65536 bytes by up to one row.
      if (out.size() >= kOutputPiece) {
        write(out);
        out.clear();
      }
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  // At least the closing brace is still in the buffer here, so even an empty list gets its one
  // write.
  write(out);
}

void ZarnTorrentCLI::runList(const Args& args) {
  const auto statusOption = optionValue("--status", args);
  listQueue(args, statusOption ? std::optional(unicodeLowercased(*statusOption)) : std::nullopt);
}

// Handles status and list by itself and returns their exit code. An empty result means nothing was
// run or printed here, and the command line still has to be handled, as main does.
std::optional<int> ZarnTorrentCLI::quickMain(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view word = argv[1];
  // The argc check above keeps argv + 2 within reach; with argc at 2 the range is empty.
  const Args args(argv + 2, argv + argc);
  if (word == "status") return runGuarded(args, [&] { runStatus(args); });
  if (word != "list") return std::nullopt;
  const auto statusOption = optionValue("--status", args);
  // ASCII lower-cases the same by either rule; any other filter goes the long way.
  if (statusOption && !std::all_of(statusOption->begin(), statusOption->end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  return runGuarded(args, [&] {
    listQueue(args, statusOption ? std::optional(asciiLowercased(*statusOption)) : std::nullopt);
  });
}

// The filter must arrive lower-cased, as runList and quickMain pass it, because it is compared
// with lower-cased status names. No filter and an empty filter both list everything.
void ZarnTorrentCLI::listQueue(const Args& args, const std::optional<std::string>& statusFilter) {
  const bool asJSON = wantsJSON(args);
  const std::string filter = statusFilter.value_or(std::string());
  TorrentPersistenceStore store;
  // Set before the load: listing only reads, so a damaged file should not be copied aside.
  store.setKeepsBackups(false);
  const auto queue = store.loadQueueListing();
  failIfQueueDamaged(store, queue.damage, asJSON);
  const auto& records = queue.entries;

  // The rows point into queue.entries instead of copying them; queue is const and outlives each
  // use below.
  std::vector<const QueueListingEntry*> rows;
  rows.reserve(records.size());
  for (const auto& r : records) {
    if (!filter.empty()) {
      // "active" stands for a group of statuses that isActive decides; any other word must equal
      // one status name in full. A word that fits no status gives an empty list, not an error.
      const bool matches = filter == "active" ? isActive(r.status) : asciiLowercased(rawValue(r.status)) == filter;
      if (!matches) continue;
    }
    rows.push_back(&r);
  }
  std::string summary = "Listed " + std::to_string(rows.size()) + " torrent(s)";
  if (statusFilter) summary += " matching status '" + filter + "'";
  summary += ".";

  if (asJSON) {
    writeListJSON(rows, summary, writeOut);
    return;
  }
  if (rows.empty()) {
    printLine("No torrents found.");
    return;
  }
  std::string out;
  std::string line;
  for (const auto* r : rows) {
    line.clear();
    line += '[';
    line += asciiUppercased(rawValue(r->status));
    line += "] ";
    line += r->displayName;
    line += " (";
    // Twelve characters are enough to copy into pause, resume or remove, which take a hex prefix
    // of six or more as long as it fits one torrent.
    line += prefixCodePoints(r->infoHashHex, 12);
    line += "\u2026) \u00b7 ";
    line += rawValue(r->category);
    line += " \u00b7 ";
    line += r->saveDirectoryPath;
    // Why it stopped, so the user can act on it.
    if (r->status == TorrentStatus::error && r->lastError) {
      line += " \u00b7 ";
      line += *r->lastError;
    }
    // The whole line goes through the filter, since names, paths and error texts may hold control
    // characters. The newline is added afterwards, so it stays the real end of the row.
    appendTerminalSafe(out, line);
    out += '\n';
    if (out.size() >= kOutputPiece) {
      writeOut(out);
      out.clear();
    }
  }
  // Sends what is left, which may be nothing if the last row has just caused a flush.
  writeOut(out);
}

}  // namespace zarn
