/*
 * Turns a command line into one call of the matching run method and holds helpers for version text
 * and torrent input. The main function takes the first word as the command and hands the rest on
 * as arguments, with the call wrapped in runGuarded so that its result becomes the exit code.
 * Helpers here report trouble through fail, which does not return, so the code after such a call
 * can count on the check having passed. Input is checked in steps, from opening through type and
 * size to the bytes themselves.
 */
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

// Printed for help and for a bare call. Its command words have to be kept in step by hand with the
// chain in main, and for status and list also with quickMain.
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

// A non-empty short version in the bundle wins, with the build number added if there is one: "2.1"
// and "7" give "2.1 (build 7)". A missing or empty short version falls back to ZarnAppVersion, and
// no build number is shown then.
std::string ZarnTorrentCLI::resolvedVersionString(const ZarnBundle& bundle) {
  if (bundle.shortVersionString && !bundle.shortVersionString->empty()) {
    if (bundle.bundleVersion) return *bundle.shortVersionString + " (build " + *bundle.bundleVersion + ")";
    return *bundle.shortVersionString;
  }
  return ZarnAppVersion::current(bundle, "1.0.0", "100").shortVersion;
}

// Stops the command when the text is meant as a magnet link but does not parse. Returns quietly
// for other text, and also when a file of that very name exists, since the text is then a path.
// The parsed link is dropped; only the error matters here.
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
  // The error number is passed as an argument, so it is read before the string work in here can
  // change errno.
  auto systemError = [&](const char* what, int err) {
    fail(std::string(what) + " " + resolved + ": " + std::strerror(err), asJSON, 1);
  };
  FileDescriptor file(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) systemError("cannot open", errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) systemError("cannot read", errno);
  // Opening a directory read-only succeeds, so it has to be caught here. No call has failed at
  // this point, so EISDIR is given by hand instead of errno.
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
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      systemError("cannot read", errno);
    }
    if (n == 0) break;
    // A pipe or device has no size to check up front.
    if (static_cast<std::int64_t>(data.size()) + n > TorrentMetainfo::maxTorrentFileBytes)
      fail("File is too large to be a .torrent (more than " + std::to_string(TorrentMetainfo::maxTorrentFileBytes) +
               " bytes): " + resolved,
           asJSON, 1);
    // Reached only after the size test, so data never grows past the limit; input of exactly the
    // limit is accepted. The test also covers a regular file that grows after fstat.
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

int ZarnTorrentCLI::main(int argc, char** argv) {
  // The min keeps the range valid even when argc is 0 and there is no program name to skip.
  Args all(argv + std::min(argc, 1), argv + argc);
  // A bare call shows the usage and counts as success, while an unknown command ends with code 2.
  if (all.empty()) {
    printLine(usageText);
    return 0;
  }
  const std::string word = all.front();
  const Args args(all.begin() + 1, all.end());
  return runGuarded(args, [&] {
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
      // The flag is looked up here because no command has run to do it, so a caller that asked for
      // JSON is still heard when the command word is wrong.
      fail("Unknown command '" + word + "'. Run 'zarntorrent --help' for usage.", wantsJSON(args), 2);
    }
  });
}

}  // namespace zarn
