#include "ZarnTorrentCore/Storage/PlainQueueReader.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// Every step answers false as soon as the text leaves the plain form; the caller
// then drops everything read so far. `Entry` is what each entry fills: a whole record,
// or the part a listing shows; both check every key and value alike, so either form
// reads the same texts.
template <typename Entry>
class PlainReader {
 public:
  // `decoded` keeps the strings with escapes of a listing; a record keeps its own.
  explicit PlainReader(std::string_view text, std::deque<std::string>* decoded = nullptr)
      : s_(text), decoded_(decoded) {}

  std::optional<std::vector<Entry>> queue() {
    std::vector<Entry> records;
    // The writer spends some 400 bytes on the smallest entry: room for about the whole
    // list at once spares moving every entry as the list grows.
    records.reserve(s_.size() / 400);
    skipSpace();
    if (!take('[')) return std::nullopt;
    skipSpace();
    if (!take(']')) {
      for (;;) {
        Entry& record = records.emplace_back();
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

  template <typename Word>
  static Word load(const char* p) {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // Whether `name`, of the key's length, is the key: a word or two compared at a time
  // (the last word overlapping the one before it), where memcmp would be a call.
  template <std::size_t N>
  static bool is(std::string_view name, const char (&key)[N]) {
    constexpr std::size_t n = N - 1;
    const char* a = name.data();
    if constexpr (n >= 8) {
      for (std::size_t k = 0; k + 8 < n; k += 8)
        if (load<std::uint64_t>(a + k) != load<std::uint64_t>(key + k)) return false;
      return load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(key + n - 8);
    } else if constexpr (n >= 4) {
      return load<std::uint32_t>(a) == load<std::uint32_t>(key) &&
             load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(key + n - 4);
    } else {
      return load<std::uint16_t>(a) == load<std::uint16_t>(key) && a[n - 1] == key[n - 1];
    }
  }

  // By length first: no two keys of a length share their bytes.
  static Key keyNamed(std::string_view name) {
    switch (name.size()) {
      case 2: return is(name, "id") ? kId : Key{};
      case 6: return is(name, "status") ? kStatus : Key{};
      case 7: return is(name, "addedAt") ? kAddedAt : Key{};
      case 8: return is(name, "category") ? kCategory : Key{};
      case 9: return is(name, "magnetURI") ? kMagnet : is(name, "lastError") ? kLastError : Key{};
      case 11:
        return is(name, "infoHashHex")   ? kInfoHash
               : is(name, "displayName") ? kDisplayName
               : is(name, "completedAt") ? kCompletedAt
                                         : Key{};
      case 12: return is(name, "isSequential") ? kSequential : Key{};
      case 13: return is(name, "extraTrackers") ? kTrackers : Key{};
      case 14: return is(name, "filePriorities") ? kPriorities : is(name, "bitfieldBase64") ? kBitfield : Key{};
      case 17: return is(name, "saveDirectoryPath") ? kSaveDirectory : Key{};
      case 18: return is(name, "totalUploadedBytes") ? kUploaded : Key{};
      case 20: return is(name, "totalDownloadedBytes") ? kDownloaded : Key{};
      case 22: return is(name, "uploadLimitBytesPerSec") ? kUploadLimit : Key{};
      case 24: return is(name, "downloadLimitBytesPerSec") ? kDownloadLimit : Key{};
      default: return Key{};
    }
  }

  bool entry(Entry& r) {
    if (!take('{')) return false;
    unsigned seen = 0;
    skipSpace();
    if (take('}')) return false;  // no required key
    for (;;) {
      std::string_view name;
      if (!view(name, key_)) return false;
      const Key key = keyNamed(name);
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
      case kTrackers: return strings(&r.extraTrackers);
      case kDownloadLimit: return integer(r.downloadLimitBytesPerSec.emplace());
      case kUploadLimit: return integer(r.uploadLimitBytesPerSec.emplace());
      case kLastError: return string(r.lastError.emplace());
    }
    return false;
  }

  // What a listing shows is kept, the rest is only checked.
  bool value(Key key, QueueListingEntry& r) {
    switch (key) {
      case kId: return view(r.id);
      case kInfoHash: return view(r.infoHashHex);
      case kDisplayName: return view(r.displayName);
      case kMagnet: return skipString();
      case kSaveDirectory: return view(r.saveDirectoryPath);
      case kCategory: return named(r.category, torrentCategoryFromRaw);
      case kStatus: return named(r.status, torrentStatusFromRaw);
      case kPriorities: return priorities(priorities_);
      case kSequential: return boolean(r.isSequential);
      case kBitfield: return skipString();
      case kDownloaded: return integer(r.totalDownloadedBytes);
      case kUploaded: return integer(r.totalUploadedBytes);
      case kAddedAt: return date(date_);
      case kCompletedAt: return date(date_);
      case kTrackers: return strings(nullptr);
      case kDownloadLimit: return integer(r.downloadLimitBytesPerSec.emplace());
      case kUploadLimit: return integer(r.uploadLimitBytesPerSec.emplace());
      case kLastError: return view(r.lastError.emplace());
    }
    return false;
  }

  template <typename Enum>
  bool named(Enum& out, std::optional<Enum> (*fromRaw)(std::string_view)) {
    std::string_view text;
    if (!view(text, text_)) return false;
    auto value = fromRaw(text);
    if (!value) return false;
    out = *value;
    return true;
  }

  bool date(Date& out) {
    std::string_view text;
    if (!view(text, text_)) return false;
    auto parsed = parseISO8601(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }

  // Kept in `out`, or only checked when there is none.
  bool strings(std::vector<std::string>* out) {
    if (!take('[')) return false;
    skipSpace();
    if (take(']')) return true;
    for (;;) {
      if (!(out ? string(out->emplace_back()) : skipString())) return false;
      skipSpace();
      if (take(']')) return true;
      if (!take(',')) return false;
      skipSpace();
    }
  }

  // Only keys written as plain indices ("0", "17"), each once: other spellings that
  // name the same index are left to the full reader's rules.
  bool priorities(std::map<std::int64_t, FilePriority>& out) {
    out.clear();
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
    std::size_t i = i_;
    const bool negative = i < s_.size() && s_[i] == '-';
    if (negative) ++i;
    const std::size_t digits = i;
    std::uint64_t value = 0;  // used only while it cannot overflow
    for (; i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; ++i) value = value * 10 + static_cast<unsigned>(s_[i] - '0');
    const std::size_t count = i - digits;
    if (count == 0 || (s_[digits] == '0' && (count > 1 || negative))) return false;
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return false;
    // Eighteen digits always fit; longer numbers are checked against the range.
    if (count <= 18) {
      out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    } else {
      auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + i, out);
      if (ec != std::errc() || end != s_.data() + i) return false;
    }
    i_ = i;
    return true;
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

  // The end of the run of bytes of multi-byte characters from `i`, or npos when they
  // are not valid UTF-8. A UTF-8 sequence holds no ASCII byte, so the run checks on its own.
  std::size_t highRunEnd(std::size_t i) const {
    const std::size_t run = i;
    while (i < s_.size() && static_cast<unsigned char>(s_[i]) >= 0x80) ++i;
    return isValidUTF8(s_.substr(run, i - run)) ? i : std::string_view::npos;
  }

  // The string at the read position as it stands in the text, stepped past, when it
  // holds no escape and reads whole (as string() checks it); none, with the position
  // unmoved, otherwise: string() then decides.
  std::optional<std::string_view> plainString() {
    if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
    std::size_t i = i_ + 1;
    for (;;) {
      i = plainRunEnd(i);
      if (i == s_.size()) return std::nullopt;
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') break;
      if (c < 0x80) return std::nullopt;  // an escape, or a control the decoding refuses
      i = highRunEnd(i);
      if (i == std::string_view::npos) return std::nullopt;
    }
    const auto text = s_.substr(i_ + 1, i - i_ - 1);
    i_ = i + 1;
    return text;
  }

  // A string of a listing: in place, or decoded into `decoded` when it holds escapes.
  bool view(std::string_view& out) {
    if (auto text = plainString()) {
      out = *text;
      return true;
    }
    std::string& kept = decoded_->emplace_back();
    if (!string(kept)) return false;
    out = kept;
    return true;
  }

  // A string looked at and let go: in place, or decoded into `scratch`.
  bool view(std::string_view& out, std::string& scratch) {
    if (auto text = plainString()) {
      out = *text;
      return true;
    }
    if (!string(scratch)) return false;
    out = scratch;
    return true;
  }

  bool skipString() {
    std::string_view ignored;
    return view(ignored, text_);
  }

  // A string with its escapes resolved; raw control characters and malformed UTF-8 are
  // refused, as JSON requires.
  bool string(std::string& out) {
    if (auto text = plainString()) {
      out.assign(*text);
      return true;
    }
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
        const std::size_t run = i_;
        i_ = highRunEnd(run);
        if (i_ == std::string_view::npos) return false;
        out.append(s_.substr(run, i_ - run));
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
  // control or a byte of a multi-byte character. Sixteen or eight bytes a step: strings
  // are most of a queue's text.
  std::size_t plainRunEnd(std::size_t i) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (s_.size() - i >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i));
      // Compared as signed bytes, those of multi-byte characters lie below the space too.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), _mm_cmplt_epi8(x, space));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)))
        return i + static_cast<std::size_t>(std::countr_zero(mask));
      i += 16;
    }
#endif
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

  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skipSpace() {
    // Most calls meet no space at all (a byte above the space is the first test); the
    // rest a line break and its indent.
    if (i_ == s_.size() || s_[i_] > ' ' || !isSpace(s_[i_])) return;
    std::size_t i = i_ + 1;  // a local: a store to the member would be reloaded after every byte read
#if defined(__SSE2__)
    while (s_.size() - i >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i));
      const auto equal = [&](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
      const __m128i space = _mm_or_si128(_mm_or_si128(equal(' '), equal('\n')), _mm_or_si128(equal('\r'), equal('\t')));
      const auto other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
      if (other) {
        i_ = i + static_cast<std::size_t>(std::countr_zero(other));
        return;
      }
      i += 16;
    }
#endif
    while (i < s_.size() && isSpace(s_[i])) ++i;
    i_ = i;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::deque<std::string>* decoded_;
  std::string key_;
  std::string text_;
  // What a listing checks but does not keep.
  std::map<std::int64_t, FilePriority> priorities_;
  Date date_{};
};

}  // namespace

std::optional<std::vector<PersistedTorrentRecord>> readPlainQueue(std::string_view text) {
  return PlainReader<PersistedTorrentRecord>(text).queue();
}

std::optional<std::vector<QueueListingEntry>> readPlainQueueListing(std::string_view text,
                                                                    std::deque<std::string>& decoded) {
  return PlainReader<QueueListingEntry>(text, &decoded).queue();
}

}  // namespace zarn
