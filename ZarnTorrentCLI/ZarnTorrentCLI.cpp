#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

const char* const ZarnTorrentCLI::usageText =
    "zarntorrent \u2014 Headless CLI companion for ZarnTorrent (by Halvorn)\n"
    "\n"
    "USAGE:\n"
    "  zarntorrent status [--json]\n"
    "  zarntorrent list [--status active|downloading|queued|seeding|paused|completed] [--json]\n"
    "  zarntorrent search <query> [--category linuxISO|movies|music|software|documents|games] [--limit N] [--json]\n"
    "  zarntorrent discover [--category CAT] [--sync] [--json]\n"
    "  zarntorrent inspect <path.torrent | magnet:?> [--json]\n"
    "  zarntorrent create <file-or-folder> [-o out.torrent] [--private] [--tracker URL] [--json]\n"
    "  zarntorrent add <magnet:? | path.torrent> [--save-dir DIR] [--category CAT] [--paused] [--json]\n"
    "  zarntorrent pause <infohash-prefix | all> [--json]\n"
    "  zarntorrent resume <infohash-prefix | all> [--json]\n"
    "  zarntorrent remove <infohash-prefix> [--delete-data] [--json]\n"
    "  zarntorrent version";

std::string ZarnTorrentCLI::resolvedVersionString() { return resolvedVersionString(ZarnBundle::main()); }

std::string ZarnTorrentCLI::resolvedVersionString(const ZarnBundle& bundle) {
  if (bundle.shortVersionString && !bundle.shortVersionString->empty()) {
    if (bundle.bundleVersion) return *bundle.shortVersionString + " (build " + *bundle.bundleVersion + ")";
    return *bundle.shortVersionString;
  }
  return ZarnAppVersion::current(bundle, "1.0.0", "100").shortVersion;
}

std::optional<std::string> ZarnTorrentCLI::optionValue(std::string_view name, const Args& args) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

ZarnTorrentCLI::Args ZarnTorrentCLI::positionalArgs(const Args& args, const std::set<std::string>& valueFlags) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (valueFlags.contains(args[i])) {
      ++i;
      continue;
    }
    if (args[i].starts_with("-")) continue;
    out.push_back(args[i]);
  }
  return out;
}

bool ZarnTorrentCLI::hasFlag(std::string_view flag, const Args& args) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

namespace {

// Titles, names and messages come from torrents, feeds and servers: a control
// character among them (an escape sequence above all) would drive the user's
// terminal, so each one prints as U+FFFD. Tab and line feed stay.
std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c1) {
      out += "\uFFFD";
      if (c1) ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void ZarnTorrentCLI::printLine(std::string_view line) {
  const auto safe = terminalSafe(line);
  std::fwrite(safe.data(), 1, safe.size(), stdout);
  std::fputc('\n', stdout);
}

void ZarnTorrentCLI::emitJSON(const Json& record) {
  std::string text;
  try {
    text = writeJSON(record);
  } catch (const std::exception&) {
    return;  // an unencodable record prints nothing; the command carries on
  }
  // The writer escapes every C0 control; the record's text stays exact for the reader.
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void ZarnTorrentCLI::fail(const std::string& message, bool asJSON, int code) {
  if (asJSON) {
    emitJSON(Json{{"error", message}, {"summary", message}});
  } else {
    std::fflush(stdout);
    std::string line = "Error: " + terminalSafe(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  throw Exit{code};
}

std::string ZarnTorrentCLI::hex12(const std::string& infoHashHex) {
  return std::string(prefixCodePoints(infoHashHex, 12));
}

void ZarnTorrentCLI::failIfQueueDamaged(const TorrentPersistenceStore& store, const QueueLoad& queue, bool asJSON) {
  if (queue.damage)
    fail("Cannot read " + store.queueFileURL().string() + " whole (" + *queue.damage + "); it was left as it is.",
         asJSON, 1);
}

void ZarnTorrentCLI::failIfNotSaved(SaveOutcome outcome, const std::string& storeMessage, bool asJSON) {
  if (outcome == SaveOutcome::failed) fail(storeMessage.empty() ? "Could not save the queue." : storeMessage, asJSON, 1);
}

void ZarnTorrentCLI::failIfBrokenMagnet(const std::string& text, bool asJSON) {
  std::error_code ec;
  if (!asciiLowercased(trimWhitespaceAndNewlines(text)).starts_with("magnet:") ||
      std::filesystem::exists(paths::normalized(text), ec))
    return;
  try {
    MagnetURI::parse(text);
  } catch (const TorrentError& e) {
    fail(e.errorDescription(), asJSON, 1);
  }
}

Bytes ZarnTorrentCLI::readTorrentInput(const std::string& path, bool asJSON) {
  const std::string resolved = paths::normalized(path);
  auto systemError = [&](const char* what, int err) {
    fail(std::string(what) + " " + resolved + ": " + std::strerror(err), asJSON, 1);
  };
  FileDescriptor file(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) systemError("cannot open", errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) systemError("cannot read", errno);
  if (S_ISDIR(st.st_mode)) systemError("cannot read", EISDIR);
  // Refused unread: a file this large cannot be a .torrent the core would accept.
  if (S_ISREG(st.st_mode) && st.st_size > TorrentMetainfo::maxTorrentFileBytes)
    fail("File is too large to be a .torrent (" + std::to_string(st.st_size) + " bytes, at most " +
             std::to_string(TorrentMetainfo::maxTorrentFileBytes) + "): " + resolved,
         asJSON, 1);
  Bytes data;
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      systemError("cannot read", errno);
    }
    if (n == 0) break;
    // A pipe or device has no size to check up front.
    if (static_cast<std::int64_t>(data.size()) + n > TorrentMetainfo::maxTorrentFileBytes)
      fail("File is too large to be a .torrent (more than " + std::to_string(TorrentMetainfo::maxTorrentFileBytes) +
               " bytes): " + resolved,
           asJSON, 1);
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

int ZarnTorrentCLI::main(int argc, char** argv) {
  Args all(argv + std::min(argc, 1), argv + argc);
  if (all.empty()) {
    printLine(usageText);
    return 0;
  }
  const std::string word = all.front();
  const Args args(all.begin() + 1, all.end());
  try {
    try {
      if (word == "--version" || word == "-v" || word == "version") {
        printLine("zarntorrent " + resolvedVersionString());
      } else if (word == "--help" || word == "-h" || word == "help") {
        printLine(usageText);
      } else if (word == "status") {
        runStatus(args);
      } else if (word == "list") {
        runList(args);
      } else if (word == "add") {
        runAdd(args);
      } else if (word == "pause") {
        runSetState(args, true);
      } else if (word == "resume") {
        runSetState(args, false);
      } else if (word == "remove") {
        runRemove(args);
      } else if (word == "search") {
        runSearch(args);
      } else if (word == "discover") {
        runDiscover(args);
      } else if (word == "inspect") {
        runInspect(args);
      } else if (word == "create") {
        runCreate(args);
      } else {
        fail("Unknown command '" + word + "'. Run 'zarntorrent --help' for usage.", wantsJSON(args), 2);
      }
    } catch (const Exit&) {
      throw;
    } catch (const std::exception& e) {
      // A service that throws: its message, as a failed command.
      fail(e.what(), wantsJSON(args), 1);
    }
  } catch (const Exit& exit) {
    std::fflush(stdout);
    return exit.code;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace zarn
