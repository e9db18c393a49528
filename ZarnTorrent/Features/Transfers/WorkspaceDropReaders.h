#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarn {

// One dragged item as its loading delivered it: nothing, raw bytes, a URL, or text.
struct DropNothing {};
struct DropBytes { std::string bytes; };
struct DropURL { std::string absoluteString; };
struct DropText { std::string text; };
using DroppedItem = std::variant<DropNothing, DropBytes, DropURL, DropText>;

// Accepted types in order of preference.
enum class DropItemType { fileURL, url, plainText };

// What a reader hands the view model: a file (handleDroppedFileURLs with it alone) or a
// string (handleDroppedTextOrURL).
struct DropAction {
  enum class Kind { fileURL, textOrURL };
  Kind kind = Kind::textOrURL;
  std::string value;
  friend bool operator==(const DropAction&, const DropAction&) = default;
};

// One item of a drop with the types it offers and its data, as X11 drags carry them.
struct DropProvider {
  std::vector<DropItemType> types;
  DroppedItem item;
};

namespace WorkspaceDropReaders {

// The MIME formats a drag must carry for the window to take it.
[[nodiscard]] bool accepts(const std::vector<std::string>& formats);

// The bytes of an absolute URL ("scheme:…", no white space or control characters),
// as its absolute string; none otherwise.
[[nodiscard]] std::optional<std::string> urlFromData(const std::string& bytes);

[[nodiscard]] std::optional<DropAction> readFile(const DroppedItem& item);
[[nodiscard]] std::optional<DropAction> readLink(const DroppedItem& item);
[[nodiscard]] std::optional<DropAction> readText(const DroppedItem& item);

// Reads each provider by the first type it offers (file URL, then URL, then text).
// `accepted` is false when no provider offers an accepted type.
struct Outcome {
  bool accepted = false;
  std::vector<DropAction> actions;
};
[[nodiscard]] Outcome handle(const std::vector<DropProvider>& providers);

// The drop's providers from its MIME data: each `text/uri-list` entry (file URLs as files,
// others as links), else each `text/x-moz-url` link, else the `text/plain` text.
[[nodiscard]] std::vector<DropProvider> providers(const std::map<std::string, std::string>& mimeData);

}  // namespace WorkspaceDropReaders
}  // namespace zarn
