#pragma once

#include <cstddef>
#include <string_view>

#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// The attributes of one start tag, looked up by their names as written.
class XMLAttributes {
 public:
  explicit XMLAttributes(const char* const* pairs) : pairs_(pairs) {}
  // Empty when the attribute is missing.
  std::string_view value(std::string_view name) const;

 private:
  const char* const* pairs_;  // name, value, name, value…, then a null
};

// Receives a document's events in order; element names come as written, prefix included
// ("torznab:attr"), and CDATA sections arrive as ordinary characters.
class XMLEventHandler {
 public:
  virtual ~XMLEventHandler() = default;
  virtual void startElement(std::string_view name, const XMLAttributes& attributes) = 0;
  virtual void characters(std::string_view text) = 0;
  virtual void endElement(std::string_view name) = 0;
};

// Elements nest at most this deep; a deeper document is malformed.
inline constexpr std::size_t kMaxXMLNesting = 256;

// Runs one event-driven parse over untrusted bytes: no namespace processing, no external
// entities or DTDs fetched, entity expansion and nesting bounded, and single-byte charsets such as
// windows-1252 read through ICU. Stops at the first well-formedness fault, keeping every
// event already delivered; returns whether the whole document parsed.
bool runXMLEventParser(ByteView data, XMLEventHandler& handler);

}  // namespace zarn
