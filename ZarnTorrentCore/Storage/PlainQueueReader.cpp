#include "ZarnTorrentCore/Storage/PlainQueueReader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// Every step answers false as soon as the text leaves the plain form; the caller
// then drops everything read so far.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : s_(text) {}

  std::optional<std::vector<PersistedTorrentRecord>> queue() {
    std::vector<PersistedTorrentRecord> records;
    // The writer spends some 400 bytes on the smallest entry: room for about the whole
    // list at once spares moving every entry as the list grows.
    records.reserve(s_.size() / 400);
    skipSpace();
    if (!take('[')) return std::nullopt;
    skipSpace();
    if (!take(']')) {
      for (;;) {
        PersistedTorrentRecord& record = records.emplace_back();
        if (!entry(record)) return std::nullopt;
        skipSpace();
        if (take(']')) break;
        if (!take(',')) return std::nullopt;
        skipSpace();
      }
    }
    skipSpace();
    if (i_ != s_.size()) return std::nullopt;
    return records;
  }

 private:
  enum Key : unsigned {
    kId = 1u << 0,
    kInfoHash = 1u << 1,
    kDisplayName = 1u << 2,
    kMagnet = 1u << 3,
    kSaveDirectory = 1u << 4,
    kCategory = 1u << 5,
    kStatus = 1u << 6,
    kPriorities = 1u << 7,
    kSequential = 1u << 8,
    kBitfield = 1u << 9,
    kDownloaded = 1u << 10,
    kUploaded = 1u << 11,
    kAddedAt = 1u << 12,
    kCompletedAt = 1u << 13,
    kTrackers = 1u << 14,
    kDownloadLimit = 1u << 15,
    kUploadLimit = 1u << 16,
    kLastError = 1u << 17,
  };
  static constexpr unsigned kRequired = kId | kInfoHash | kDisplayName | kMagnet | kSaveDirectory | kAddedAt;

  static Key keyNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"id", kId},
        {"infoHashHex", kInfoHash},
        {"displayName", kDisplayName},
        {"magnetURI", kMagnet},
        {"saveDirectoryPath", kSaveDirectory},
        {"category", kCategory},
        {"status", kStatus},
        {"filePriorities", kPriorities},
        {"isSequential", kSequential},
        {"bitfieldBase64", kBitfield},
        {"totalDownloadedBytes", kDownloaded},
        {"totalUploadedBytes", kUploaded},
        {"addedAt", kAddedAt},
        {"completedAt", kCompletedAt},
        {"extraTrackers", kTrackers},
        {"downloadLimitBytesPerSec", kDownloadLimit},
        {"uploadLimitBytesPerSec", kUploadLimit},
        {"lastError", kLastError},
    };
    for (const auto& [text, key] : kKeys)
      if (text == name) return key;
    return Key{};
  }

  bool entry(PersistedTorrentRecord& r) {
    if (!take('{')) return false;
    unsigned seen = 0;
    skipSpace();
    if (take('}')) return false;  // no required key
    for (;;) {
      if (!string(key_)) return false;
      const Key key = keyNamed(key_);
      if (key == Key{} || (seen & key)) return false;
      seen |= key;
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      if (!value(key, r)) return false;
      skipSpace();
      if (take('}')) break;
      if (!take(',')) return false;
      skipSpace();
    }
    return (seen & kRequired) == kRequired;
  }

  bool value(Key key, PersistedTorrentRecord& r) {
    switch (key) {
      case kId: return string(r.id);
      case kInfoHash: return string(r.infoHashHex);
      case kDisplayName: return string(r.displayName);
      case kMagnet: return string(r.magnetURI);
      case kSaveDirectory: return string(r.saveDirectoryPath);
      case kCategory: return named(r.category, torrentCategoryFromRaw);
      case kStatus: return named(r.status, torrentStatusFromRaw);
      case kPriorities: return priorities(r.filePriorities);
      case kSequential: return boolean(r.isSequential);
      case kBitfield: return string(r.bitfieldBase64.emplace());
      case kDownloaded: return integer(r.totalDownloadedBytes);
      case kUploaded: return integer(r.totalUploadedBytes);
      case kAddedAt: return date(r.addedAt);
      case kCompletedAt: return date(r.completedAt.emplace());
      case kTrackers: return strings(r.extraTrackers);
      case kDownloadLimit: return integer(r.downloadLimitBytesPerSec.emplace());
      case kUploadLimit: return integer(r.uploadLimitBytesPerSec.emplace());
      case kLastError: return string(r.lastError.emplace());
    }
    return false;
  }

  template <typename Enum>
  bool named(Enum& out, std::optional<Enum> (*fromRaw)(std::string_view)) {
    if (!string(text_)) return false;
    auto value = fromRaw(text_);
    if (!value) return false;
    out = *value;
    return true;
  }

  bool date(Date& out) {
    if (!string(text_)) return false;
    auto parsed = parseISO8601(text_);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }

  bool strings(std::vector<std::string>& out) {
    if (!take('[')) return false;
    skipSpace();
    if (take(']')) return true;
    for (;;) {
      if (!string(out.emplace_back())) return false;
      skipSpace();
      if (take(']')) return true;
      if (!take(',')) return false;
      skipSpace();
    }
  }

  // Only keys written as plain indices ("0", "17"), each once: other spellings that
  // name the same index are left to the full reader's rules.
  bool priorities(std::map<std::int64_t, FilePriority>& out) {
    if (!take('{')) return false;
    skipSpace();
    if (take('}')) return true;
    for (;;) {
      if (!string(key_) || key_.empty() || (key_[0] == '0' && key_.size() > 1)) return false;
      std::int64_t index = 0;
      auto [end, ec] = std::from_chars(key_.data(), key_.data() + key_.size(), index);
      if (ec != std::errc() || end != key_.data() + key_.size() || index < 0) return false;
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      std::int64_t raw = 0;
      if (!integer(raw)) return false;
      auto priority = filePriorityFromRaw(raw);
      if (!priority || !out.emplace(index, *priority).second) return false;
      skipSpace();
      if (take('}')) return true;
      if (!take(',')) return false;
      skipSpace();
    }
  }

  bool boolean(bool& out) {
    if (s_.substr(i_, 4) == "true") {
      i_ += 4;
      out = true;
      return true;
    }
    if (s_.substr(i_, 5) == "false") {
      i_ += 5;
      out = false;
      return true;
    }
    return false;
  }

  // A whole number in its plain spelling that fits 64 bits; fractions, exponents and
  // "-0" are left to the full reader.
  bool integer(std::int64_t& out) {
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits || (s_[digits] == '0' && i_ - digits > 1)) return false;
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    if (s_[start] == '-' && s_[digits] == '0') return false;
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + i_, out);
    return ec == std::errc() && end == s_.data() + i_;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& out) {
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hexDigit(s_[i_++]);
      if (d < 0) return false;
      out = (out << 4) | static_cast<char32_t>(d);
    }
    return true;
  }

  bool escapedCodePoint(std::string& out) {
    char32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t low = 0;
      if (s_.substr(i_, 2) != "\\u") return false;
      i_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUTF8(out, cp);
    return true;
  }

  static void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A string with its escapes resolved; raw control characters and malformed UTF-8 are
  // refused, as JSON requires.
  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    for (;;) {
      const std::size_t start = i_;
      i_ = plainRunEnd(i_);
      out.append(s_.data() + start, i_ - start);
      if (i_ == s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c >= 0x80) {
        // A UTF-8 sequence holds no ASCII byte, so the run of high bytes checks on its own.
        const std::size_t run = i_;
        while (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) >= 0x80) ++i_;
        const auto bytes = s_.substr(run, i_ - run);
        if (!isValidUTF8(bytes)) return false;
        out.append(bytes);
        continue;
      }
      if (c != '\\' || ++i_ == s_.size()) return false;
      switch (s_[i_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!escapedCodePoint(out)) return false;
          break;
        default: return false;
      }
    }
  }

  // Where the run of plain string bytes from `i` ends: at a quote, a backslash, a
  // control or a byte of a multi-byte character. Eight bytes a step: strings are most
  // of a queue's text.
  std::size_t plainRunEnd(std::size_t i) const {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      while (s_.size() - i >= 8) {
        std::uint64_t x;
        std::memcpy(&x, s_.data() + i, 8);
        const std::uint64_t quote = x ^ (kOnes * '"');
        const std::uint64_t backslash = x ^ (kOnes * '\\');
        // Each term flags its lowest matching byte exactly (a borrow only flags bytes
        // above it), so the lowest flag of all is the run's end.
        const std::uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                    (x - kOnes * 0x20) | x;
        const std::uint64_t stop = flags & kHigh;
        if (stop) return i + static_cast<std::size_t>(std::countr_zero(stop) / 8);
        i += 8;
      }
    }
    while (i < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    return i;
  }

  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string key_;
  std::string text_;
};

}  // namespace

std::optional<std::vector<PersistedTorrentRecord>> readPlainQueue(std::string_view text) {
  return PlainReader(text).queue();
}

}  // namespace zarn
