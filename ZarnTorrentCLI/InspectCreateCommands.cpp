// inspect and create: work on torrent descriptions alone, never on the state folder.

#include <filesystem>
#include <optional>
#include <string>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Swarm/TorrentSwarmSession.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Limits the printed list only; the JSON output carries every file that is not padding.
constexpr std::size_t kFilesShown = 20;

// Prints a magnet link's contents as one JSON record, or as a summary line followed by one line
// per tracker.
void inspectMagnet(const MagnetURI& magnet, bool asJSON) {
  const std::string hex = magnet.infoHash.hexString();
  // A link without a display name shows its hash in the name's place.
  const std::string summary = "Magnet '" + magnet.displayName.value_or(hex) + "' (" + hex + ", " +
                              std::to_string(magnet.trackers.size()) + " tracker(s))";
  if (asJSON) {
    Json payload{{"type", "magnet"},
                 {"infoHashHex", hex},
                 {"trackers", magnet.trackers},
                 {"webSeeds", magnet.webSeeds},
                 {"summary", summary}};
    // The key is left out when the link has no name, so a script can tell that apart from a name
    // equal to the hash.
    if (magnet.displayName) payload["name"] = *magnet.displayName;
    ZarnTorrentCLI::emitJSON(payload);
    return;
  }
  ZarnTorrentCLI::printLine(summary);
  for (const auto& tracker : magnet.trackers) ZarnTorrentCLI::printLine("  Tracker: " + tracker);
}

// Joins with "/" on every platform: the components "disc", "one.txt" give "disc/one.txt". No slash
// is put in front of the first.
std::string joinedPath(const TorrentFileDescriptor& file) {
  std::string path;
  for (const auto& component : file.pathComponents) path += (path.empty() ? "" : "/") + component;
  return path;
}

// Builds the summary and the list of visible files once, then writes either one JSON record or
// lines for people.
void inspectTorrent(const TorrentMetainfo& metainfo, bool asJSON) {
  const std::string hex = metainfo.infoHash.hexString();
  // Points into metainfo.files, so it is valid only while metainfo is. Both the file count and the
  // listings come from it.
  std::vector<const TorrentFileDescriptor*> shown;  // padding is no file of the user's
  for (const auto& file : metainfo.files)
    if (!file.isPadding) shown.push_back(&file);
  const std::string summary = metainfo.name + " \u00b7 " + ZarnByteFormatter::format(metainfo.contentLength()) +
                              " \u00b7 " + std::to_string(shown.size()) + " file(s) \u00b7 " +
                              std::to_string(metainfo.pieceCount()) + " pieces (" + hex + ")";
  if (asJSON) {
    // Tiers are flattened into one list in their order, so the reader can't see where a tier ends.
    Json trackers = Json::array();
    for (const auto& tier : metainfo.trackerTiers)
      for (const auto& url : tier) trackers.push_back(url);
    Json files = Json::array();
    for (const auto* file : shown) files.push_back(Json{{"path", joinedPath(*file)}, {"length", file->length}});
    ZarnTorrentCLI::emitJSON(Json{{"type", "torrent"},
                                  {"name", metainfo.name},
                                  {"infoHashHex", hex},
                                  {"totalBytes", metainfo.contentLength()},
                                  {"pieceLength", metainfo.pieceLength},
                                  {"pieceCount", metainfo.pieceCount()},
                                  {"isPrivate", metainfo.isPrivate},
                                  {"trackers", trackers},
                                  {"webSeeds", metainfo.webSeeds},
                                  {"files", files},
                                  {"summary", summary}});
    return;
  }
  ZarnTorrentCLI::printLine(summary);
  ZarnTorrentCLI::printLine("InfoHash: " + hex);
  ZarnTorrentCLI::printLine(metainfo.isPrivate ? "Private: Yes (BEP 27)" : "Private: No");
  // With 23 files, 20 are listed and the line after the loop says "+3 more file(s)".
  for (std::size_t i = 0; i < shown.size() && i < kFilesShown; ++i)
    ZarnTorrentCLI::printLine("  - " + joinedPath(*shown[i]) + " (" + ZarnByteFormatter::format(shown[i]->length) + ")");
  if (shown.size() > kFilesShown)
    ZarnTorrentCLI::printLine("  \u2026 +" + std::to_string(shown.size() - kFilesShown) + " more file(s)");
}

// Every "--tracker" that has an element after it, in order.
std::vector<std::string> trackerValues(const ZarnTorrentCLI::Args& args) {
  std::vector<std::string> trackers;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list, the size being
  // unsigned.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--tracker") trackers.push_back(args[i + 1]);
  return trackers;
}

// The same file: the output path resolved through links names the source.
bool isSameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Existence is tested first because equivalent reports an error for a missing path, and a new
  // output file normally does not exist yet. Two hard links to one file count as the same file
  // too.
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

// Takes the first positional argument and ignores the rest. Magnet links are handled first, as
// anything else is read as torrent data. Each fail call throws Exit, so the code after it runs
// only on success: code 2 means wrong usage, 1 a failed operation.
void ZarnTorrentCLI::runInspect(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const auto positional = positionalArgs(args, {});
  if (positional.empty()) fail("Provide a .torrent file path or magnet:? URI.", asJSON, 2);
  const std::string& input = positional.front();
  if (MagnetURI::isMagnetURI(input)) {
    inspectMagnet(MagnetURI::parse(input), asJSON);
    return;
  }
  failIfBrokenMagnet(input, asJSON);
  Bytes data = readTorrentInput(input, asJSON);
  // Only TorrentError is turned into a message here; other exceptions pass on to the caller, where
  // runGuarded reports them if it runs the command.
  try {
    inspectTorrent(TorrentMetainfo::parse(data), asJSON);
  } catch (const TorrentError& e) {
    fail(e.errorDescription(), asJSON, 1);
  }
}

// Checks the options and paths before the source is hashed, then builds the torrent in memory,
// writes it and only then reports. A success message therefore means that the write returned
// without an error.
void ZarnTorrentCLI::runCreate(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const std::string usage = "Usage: zarntorrent create <file-or-folder> [-o out.torrent] [--private] [--tracker URL]";
  // An output left out would land in the current folder; a tracker left out would bring
  // in the public trackers the user meant to replace.
  for (const char* option : {"-o", "--output", "--tracker"}) failIfOptionLacksValue(option, args, usage, asJSON);
  // If both spellings are given, -o wins.
  auto output = optionValue("-o", args);
  if (!output) output = optionValue("--output", args);
  const auto comment = optionValue("--comment", args);
  // Each option that takes a value must be listed here. Without "-o" in the set, "create -o
  // out.torrent folder" would take out.torrent as the source.
  const auto positional = positionalArgs(args, {"-o", "--output", "--tracker", "--comment"});
  if (positional.empty()) fail(usage, asJSON, 2);

  const fs::path source = paths::normalized(positional.front());
  std::error_code ec;
  if (!fs::exists(source, ec)) fail("Source path does not exist: " + source.string(), asJSON, 1);
  // By default the output goes to the current folder, not beside the source: "media/clip.mkv"
  // becomes "clip.mkv.torrent" there.
  const fs::path outputPath =
      output ? fs::path(paths::normalized(*output)) : fs::current_path() / (source.filename().string() + ".torrent");
  // The atomic replace would put the new .torrent where the source file was.
  if (isSameFile(outputPath, source))
    fail("The output file is the source itself: " + outputPath.string(), asJSON, 1);

  TorrentCreationOptions options;
  options.sourceURL = source;
  options.isPrivate = hasFlag("--private", args);
  // Named trackers replace the public list instead of joining it. A private torrent with none
  // named keeps an empty list.
  options.trackers = trackerValues(args);
  // A private torrent's hash goes only to the trackers its maker names.
  if (options.trackers.empty() && !options.isPrivate) options.trackers = TorrentSwarmSession::boosterPublicTrackers();
  options.comment = comment.value_or("");

  // Declared outside the try so the code below can use it; a failed creation never gets there, as
  // fail throws.
  TorrentCreationResult result;
  try {
    result = TorrentCreator::createBlocking(options);
  } catch (const TorrentError& e) {
    fail(e.errorDescription(), asJSON, 1);
  }
  // Filesystem errors derive from std::system_error, so this handler covers both.
  try {
    writeFileAtomically(outputPath, asChars(result.torrentData));
  } catch (const std::system_error& e) {
    fail(e.what(), asJSON, 1);
  }

  const std::string hex = result.metainfo.infoHash.hexString();
  const std::string summary = "Created " + outputPath.filename().string() + " (" + hex + ", " +
                              std::to_string(result.metainfo.pieceCount()) + " pieces)";
  if (asJSON) {
    emitJSON(Json{{"outputPath", outputPath.string()},
                  {"infoHashHex", hex},
                  {"pieceCount", result.metainfo.pieceCount()},
                  {"totalBytes", result.metainfo.totalLength},
                  {"magnetURI", result.magnetURI},
                  {"summary", summary}});
    return;
  }
  printLine(summary);
  printLine("Magnet: " + result.magnetURI);
}

}  // namespace zarn
