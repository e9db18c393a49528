#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Cuts a body into lines as its pieces arrive, holding at most one unfinished line.
// Lines end at LF or CR LF; with `loneCRBreaks` (server-sent events) a lone CR ends
// one too. A line is handed on without its end.
class StreamedLineSplitter {
 public:
  enum class Outcome { more, stopped, lineTooLong };

  // With `dropLongLines` a line over the limit is skipped up to its end instead of
  // ending the feed with `lineTooLong`.
  StreamedLineSplitter(std::size_t maxLineBytes, bool loneCRBreaks, bool dropLongLines = false)
      : maxLineBytes_(maxLineBytes), loneCRBreaks_(loneCRBreaks), dropLongLines_(dropLongLines) {}

  // Hands every line `piece` completes to `onLine`; false from it stops at that line.
  Outcome feed(std::string_view piece, const std::function<bool(std::string_view)>& onLine);
  // The unfinished last line at the body's end, if any (without a trailing CR).
  std::optional<std::string> finish();

 private:
  std::size_t maxLineBytes_;
  bool loneCRBreaks_;
  bool dropLongLines_;
  bool skipping_ = false;  // inside a line over the limit, dropped up to its end
  std::string partial_;
  bool afterCR_ = false;  // a CR ended the last line; an LF right after it belongs to it
};

struct ServerSentEvent {
  std::string type = "message";
  std::string data;
  std::string lastEventId;
  friend bool operator==(const ServerSentEvent&, const ServerSentEvent&) = default;
};

// Builds events from the lines of a text/event-stream body: `data` lines joined with
// LF, `event` and `id` fields, comments and unknown fields ignored; an event is
// complete at an empty line. An event left unfinished when the body ends is dropped.
class ServerSentEventParser {
 public:
  std::optional<ServerSentEvent> line(std::string_view line);

 private:
  std::string type_;
  std::string data_;
  bool hasData_ = false;
  std::string lastEventId_;  // carries over to later events until an `id` field changes it
  bool first_ = true;
};

}  // namespace zarn
