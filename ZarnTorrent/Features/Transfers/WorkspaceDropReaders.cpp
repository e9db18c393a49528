/*
 * Turns dropped data into a list of actions, each a file URL or a piece of text or link. Formats
 * are first checked for acceptance, then the raw MIME data is split into providers, each holding
 * one item and its type, and finally each provider goes to the reader for its type. The functions
 * share no state, and actions keep the order of their providers. Bytes are validated only in the
 * readers, so a provider may hold something that yields no action.
 */
#include "ZarnTorrent/Features/Transfers/WorkspaceDropReaders.h"

#include <algorithm>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn::WorkspaceDropReaders {
namespace {

const std::string uriList = "text/uri-list";
const std::string mozURL = "text/x-moz-url";

// Matches the bare type or one with parameters, such as "text/plain;charset=utf-8", but not a
// longer name such as "text/plainish".
bool isPlainText(const std::string& format) { return format == "text/plain" || format.rfind("text/plain;", 0) == 0; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The comparison includes the end, so empty text gives one empty line and "a\n" gives "a" and an
  // empty line. Callers skip the empty ones.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

bool hasScheme(const std::string& text, std::string_view scheme) {
  return text.size() > scheme.size() && text[scheme.size()] == ':' &&
         equalsIgnoringASCIICase(std::string_view(text).substr(0, scheme.size()), scheme);
}

// UTF-16 (little-endian unless marked) to UTF-8; none when malformed.
std::optional<std::string> fromUTF16(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::size_t i = 0;
  bool bigEndian = false;
  const auto unit = [&](std::size_t at) {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return bigEndian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  if (bytes.size() >= 2) {
    const auto a = static_cast<unsigned char>(bytes[0]), b = static_cast<unsigned char>(bytes[1]);
    // A byte order mark is skipped as well as obeyed, so it does not end up in the text.
    if (a == 0xFE && b == 0xFF) bigEndian = true, i = 2;
    else if (a == 0xFF && b == 0xFE) i = 2;
  }
  std::string out;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate must be followed by a low one, and the pair makes one code point: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A cut-off or unpaired surrogate rejects the
    // whole input.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // A zero unit ends the text, and whatever follows is not checked.
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Looks at format names only. A drop accepted here can still give no providers, for instance a URI
// list that holds nothing but comments.
bool accepts(const std::vector<std::string>& formats) {
  return std::any_of(formats.begin(), formats.end(),
                     [](const auto& f) { return f == uriList || f == mozURL || isPlainText(f); });
}

// Gives the bytes back unchanged if they look like an absolute URL: valid UTF-8, no spaces or
// control characters, and a scheme that starts with a letter. "magnet:?xt=a" passes, while "hello
// world", ":a" and "1a:b" do not.
std::optional<std::string> urlFromData(const std::string& bytes) {
  if (bytes.empty() || !isValidUTF8(bytes)) return std::nullopt;
  // Read as unsigned, so the bytes of non-ASCII characters, 0x80 and up, do not count as control
  // characters.
  for (const unsigned char c : bytes) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  const auto colon = bytes.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const auto isAlpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(bytes[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = bytes[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return bytes;
}

std::optional<DropAction> readFile(const DroppedItem& item) {
  std::optional<std::string> url;
  // Bytes must pass the URL check, a ready link is taken as it is, and a plain text item gives no
  // file action.
  if (const auto* data = std::get_if<DropBytes>(&item)) url = urlFromData(data->bytes);
  else if (const auto* link = std::get_if<DropURL>(&item)) url = link->absoluteString;
  if (!url) return std::nullopt;
  return DropAction{DropAction::Kind::fileURL, *url};
}

std::optional<DropAction> readLink(const DroppedItem& item) {
  std::optional<std::string> text;
  if (const auto* link = std::get_if<DropURL>(&item)) {
    text = link->absoluteString;
  } else if (const auto* data = std::get_if<DropBytes>(&item)) {
    text = urlFromData(data->bytes);
    // Bytes that fail the URL check, such as a link with a space in it, still go on as text if
    // they are valid UTF-8.
    if (!text && isValidUTF8(data->bytes)) text = data->bytes;
  } else if (const auto* plain = std::get_if<DropText>(&item)) {
    text = plain->text;
  }
  if (!text) return std::nullopt;
  return DropAction{DropAction::Kind::textOrURL, *text};
}

std::optional<DropAction> readText(const DroppedItem& item) {
  std::optional<std::string> text;
  if (const auto* plain = std::get_if<DropText>(&item)) text = plain->text;
  else if (const auto* data = std::get_if<DropBytes>(&item); data && isValidUTF8(data->bytes)) text = data->bytes;
  if (!text) return std::nullopt;
  return DropAction{DropAction::Kind::textOrURL, *text};
}

Outcome handle(const std::vector<DropProvider>& providers) {
  Outcome outcome;
  for (const auto& provider : providers) {
    const auto offers = [&](DropItemType type) {
      return std::find(provider.types.begin(), provider.types.end(), type) != provider.types.end();
    };
    std::optional<DropAction> action;
    // The first type offered, in this order, decides the reader. If that reader yields nothing,
    // the provider's other types are not tried.
    if (offers(DropItemType::fileURL)) action = readFile(provider.item);
    else if (offers(DropItemType::url)) action = readLink(provider.item);
    else if (offers(DropItemType::plainText)) action = readText(provider.item);
    else continue;
    // Set as soon as a known type is offered, so a drop can be accepted and still carry no action.
    outcome.accepted = true;
    if (action) outcome.actions.push_back(std::move(*action));
  }
  return outcome;
}

// Tries the formats from the most to the least specific and stops at the first that yields an
// item, so a link offered in several formats is not added twice.
std::vector<DropProvider> providers(const std::map<std::string, std::string>& mimeData) {
  std::vector<DropProvider> out;
  if (const auto found = mimeData.find(uriList); found != mimeData.end()) {
    for (const auto& line : lines(found->second)) {
      // Lines starting with "#" are comments in a URI list.
      if (line.empty() || line[0] == '#') continue;
      const auto type = hasScheme(line, "file") ? DropItemType::fileURL : DropItemType::url;
      out.push_back({{type}, DropBytes{line}});
    }
    // A list of only blank or comment lines falls through to the next format.
    if (!out.empty()) return out;
  }
  if (const auto found = mimeData.find(mozURL); found != mimeData.end()) {
    // Link and title lines, in pairs.
    const auto decoded = fromUTF16(found->second);
    if (!decoded) {
      // Data that is not well-formed UTF-16 goes on undecoded as a single link, and readLink then
      // decides whether it is usable.
      out.push_back({{DropItemType::url}, DropBytes{found->second}});
      return out;
    }
    const auto all = lines(*decoded);
    // Steps by two to take the links and leave out the titles.
    for (std::size_t i = 0; i < all.size(); i += 2) {
      if (!all[i].empty()) out.push_back({{DropItemType::url}, DropBytes{all[i]}});
    }
    if (!out.empty()) return out;
  }
  // The map is sorted by key, so the bare "text/plain" comes before any variant with parameters,
  // and only the first match is used.
  for (const auto& [format, bytes] : mimeData) {
    if (isPlainText(format)) {
      out.push_back({{DropItemType::plainText}, DropBytes{bytes}});
      break;
    }
  }
  return out;
}

}  // namespace zarn::WorkspaceDropReaders
