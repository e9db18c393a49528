#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Platform/ZarnBundle.h"
#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace zarn {

// `zarntorrent`: the headless companion of the desktop program. It reads and edits
// the engine's state folder without running the engine, prints text for people or
// one JSON document for scripts, and tells a running desktop program of queue
// changes through the data-changed notice.
class ZarnTorrentCLI {
 public:
  using Args = std::vector<std::string>;

  // Ends a command with an exit status once the stack has unwound (so locks and
  // files are let go); thrown by fail(), caught by main().
  struct Exit {
    int code;
  };

  // The process entry: returns the exit status.
  static int main(int argc, char** argv);
  // The entry of the quick program: the exit status of a command it answers itself
  // (`status`, and `list` unless a status filter needs full Unicode lower-casing); none
  // for any other, which it hands to the full program.
  static std::optional<int> quickMain(int argc, char** argv);
  // Runs `command`, turning Exit and any other exception into the exit status.
  static int runGuarded(const Args& args, const std::function<void()>& command);

  static const char* const usageText;

  static std::string resolvedVersionString();
  // "<short> (build <build>)", the short version alone when there is no build, or
  // the fallback "1.0.0" when there is no short version.
  static std::string resolvedVersionString(const ZarnBundle& bundle);

  // The element after the first occurrence of `name`, whatever it is; none when
  // `name` is missing or last.
  static std::optional<std::string> optionValue(std::string_view name, const Args& args);
  // What is left after dropping options: a value flag with the element after it,
  // any other element that starts with "-".
  static Args positionalArgs(const Args& args, const std::set<std::string>& valueFlags);
  static bool hasFlag(std::string_view flag, const Args& args);
  // Ends the command with `usage` (status 2) when `name` is written with no value after
  // it or with a blank one, wherever it occurs: a folder, file or tracker that is left
  // out must not turn into the current folder or a default.
  static void failIfOptionLacksValue(std::string_view name, const Args& args, const std::string& usage, bool asJSON);
  static bool wantsJSON(const Args& args) { return hasFlag("--json", args); }

  // One line on standard output.
  static void printLine(std::string_view line);
  // Appends `text` with every control character but tab and line feed (C0, DEL, C1)
  // as U+FFFD: names from torrents and servers must not drive the user's terminal.
  static void appendTerminalSafe(std::string& out, std::string_view text);
  // Pretty-printed, keys sorted, slashes escaped, then a line break.
  static void emitJSON(const Json& record);
  // Prints the error (JSON on standard output, or "Error: " on standard error) and
  // ends the command with `code`.
  [[noreturn]] static void fail(const std::string& message, bool asJSON, int code);

  static void runStatus(const Args& args);
  static void runList(const Args& args);
  // The list with `filter` already lower-cased (none: every torrent).
  static void listQueue(const Args& args, const std::optional<std::string>& filter);
  // The list's JSON document, written straight from the records: the same bytes as
  // emitJSON of the same rows, handed to `write` in pieces.
  static void writeListJSON(const std::vector<const QueueListingEntry*>& rows, const std::string& summary,
                            const std::function<void(std::string_view)>& write);
  static void runAdd(const Args& args);
  static void runSetState(const Args& args, bool targetPaused);
  static void runRemove(const Args& args);
  static void runInspect(const Args& args);
  static void runSearch(const Args& args);
  static void runDiscover(const Args& args);
  // The value of "--limit" as a signed decimal integer; 20 when missing or no integer.
  static std::int64_t searchLimit(const Args& args);
  static void runCreate(const Args& args);

  // Positions in `records`, ascending; fails (code 1 or 2) when nothing usable matches.
  static std::vector<std::size_t> resolveMatchingRecordIndices(const std::string& target,
                                                               const std::vector<PersistedTorrentRecord>& records,
                                                               bool allowAll, bool asJSON);

  // The first 12 characters of an info hash, as the summaries show it before "…".
  static std::string hex12(const std::string& infoHashHex);
  // Commands that rewrite the queue never write over one they could not read whole.
  static void failIfQueueDamaged(const TorrentPersistenceStore& store, const std::optional<std::string>& damage,
                                 bool asJSON);
  // A queue that was not saved ends the command before any notice or success line.
  static void failIfNotSaved(SaveOutcome outcome, const std::string& storeMessage, bool asJSON);

  // The bytes of a .torrent named on the command line (a leading "~" expanded,
  // relative to the current folder); fails with code 1 when it cannot be read or is
  // larger than any .torrent the core accepts, which is checked before reading.
  static Bytes readTorrentInput(const std::string& path, bool asJSON);
  // Text that starts like a magnet link but does not parse, and names no file, fails
  // with the link's own error (code 1): it says more than "no such file".
  static void failIfBrokenMagnet(const std::string& text, bool asJSON);
};

}  // namespace zarn
