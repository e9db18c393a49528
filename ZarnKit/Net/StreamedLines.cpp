/*
 * Turns a body that arrives in arbitrary pieces into lines, and lines into server-sent events. The
 * splitter keeps its state between calls to feed, so a piece may end anywhere, even between a CR
 * and its LF; finish then hands out what never got a line end. The event parser takes one line per
 * call, gathers its fields and returns an event at an empty line.
 */
#include "ZarnKit/Net/StreamedLines.h"

namespace zarn {

StreamedLineSplitter::Outcome StreamedLineSplitter::feed(std::string_view piece,
                                                         const std::function<bool(std::string_view)>& onLine) {
  while (!piece.empty()) {
    // With "a\r" and then "\nb", the CR already ended "a"; without this the LF would yield an
    // extra empty line and end an event early.
    if (afterCR_) {
      afterCR_ = false;
      if (piece.front() == '\n') {
        piece.remove_prefix(1);
        continue;
      }
    }
    auto end = piece.find_first_of(loneCRBreaks_ ? std::string_view("\r\n") : std::string_view("\n"));
    auto taken = end == std::string_view::npos ? piece.size() : end;
    // With a limit of 4, a held "ab" and an arriving "cde" make 5, so the line is refused before
    // its end is seen.
    if (skipping_ || partial_.size() + taken > maxLineBytes_) {
      if (!dropLongLines_) return Outcome::lineTooLong;
      partial_.clear();
      skipping_ = end == std::string_view::npos;
      if (skipping_) return Outcome::more;
      afterCR_ = piece[end] == '\r';
      piece.remove_prefix(end + 1);
      continue;
    }
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return Outcome::more;
    }
    bool crEnd = piece[end] == '\r';
    std::string_view line;
    if (partial_.empty()) {
      line = piece.substr(0, end);
    } else {
      partial_.append(piece.substr(0, end));
      line = partial_;
    }
    if (!crEnd && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    piece.remove_prefix(end + 1);
    afterCR_ = crEnd;
    bool more = onLine(line);
    // The line may be a view into this buffer, so it is cleared only after the handler returns.
    partial_.clear();
    if (!more) return Outcome::stopped;
  }
  return Outcome::more;
}

std::optional<std::string> StreamedLineSplitter::finish() {
  skipping_ = false;
  if (partial_.empty()) return std::nullopt;
  std::string line = std::move(partial_);
  partial_.clear();
  if (line.back() == '\r') line.pop_back();
  return line;
}

std::optional<ServerSentEvent> ServerSentEventParser::line(std::string_view line) {
  if (first_) {
    first_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    std::optional<ServerSentEvent> event;
    if (hasData_) {
      // Every data line added an LF, so "a" and "b" stand as "a\nb\n" and only the last one goes.
      if (!data_.empty() && data_.back() == '\n') data_.pop_back();
      event.emplace();
      if (!type_.empty()) event->type = std::move(type_);
      event->data = std::move(data_);
      event->lastEventId = lastEventId_;
    }
    type_.clear();
    data_.clear();
    hasData_ = false;
    return event;
  }
  if (line.front() == ':') return std::nullopt;
  auto colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
    hasData_ = true;
  } else if (field == "event") {
    type_ = value;
  } else if (field == "id" && value.find('\0') == std::string_view::npos) {
    lastEventId_ = value;
  }
  return std::nullopt;
}

}  // namespace zarn
