// The command line's common parts: options, output for people and scripts, failure.
// Kept apart from the commands so the quick program takes only these and `list`.

#include <algorithm>
#include <bit>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"

namespace zarn {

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

void ZarnTorrentCLI::failIfOptionLacksValue(std::string_view name, const Args& args, const std::string& usage,
                                            bool asJSON) {
  for (auto it = std::find(args.begin(), args.end(), name); it != args.end();
       it = std::find(std::next(it), args.end(), name)) {
    if (std::next(it) == args.end() || trimWhitespaceAndNewlines(*std::next(it)).empty())
      fail(std::string(name) + " needs a value. " + usage, asJSON, 2);
  }
}

// Titles, names and messages come from torrents, feeds and servers: a control
// character among them (an escape sequence above all) would drive the user's
// terminal, so each one prints as U+FFFD. Tab and line feed stay.
void ZarnTorrentCLI::appendTerminalSafe(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain bytes are copied whole.
    const std::size_t start = i;
    while (i < text.size()) {
#if defined(__SSE2__)
      // Sixteen bytes a step up to the first that may need replacing: a C0 control (tab
      // and line feed among them), DEL or the lead byte of a C1 control.
      if (text.size() - i >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i c0 =
            _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xE0))), _mm_setzero_si128());
        const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(c0, other)));
        if (mask == 0) {
          i += 16;
          continue;
        }
        i += static_cast<std::size_t>(std::countr_zero(mask));
      }
#endif
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c == 0xC2) break;
      ++i;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c == 0xC2 && !c1) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    out += "\uFFFD";
    i += c1 ? 2 : 1;
  }
}

void ZarnTorrentCLI::printLine(std::string_view line) {
  std::string safe;
  safe.reserve(line.size());
  appendTerminalSafe(safe, line);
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
    std::string line = "Error: ";
    appendTerminalSafe(line, message);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  throw Exit{code};
}

std::string ZarnTorrentCLI::hex12(const std::string& infoHashHex) {
  return std::string(prefixCodePoints(infoHashHex, 12));
}

void ZarnTorrentCLI::failIfQueueDamaged(const TorrentPersistenceStore& store, const std::optional<std::string>& damage,
                                        bool asJSON) {
  if (damage)
    fail("Cannot read " + store.queueFileURL().string() + " whole (" + *damage + "); it was left as it is.", asJSON, 1);
}

void ZarnTorrentCLI::failIfNotSaved(SaveOutcome outcome, const std::string& storeMessage, bool asJSON) {
  if (outcome == SaveOutcome::failed) fail(storeMessage.empty() ? "Could not save the queue." : storeMessage, asJSON, 1);
}

int ZarnTorrentCLI::runGuarded(const Args& args, const std::function<void()>& command) {
  try {
    try {
      command();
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
