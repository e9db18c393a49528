#include "ZarnTorrentCore/Search/XMLEventParser.h"

#include <algorithm>
#include <cstring>
#include <memory>

// Debian's expat is built with DTD support; the define exposes its amplification guard.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

namespace zarn {
namespace {

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Fills expat's byte table for a single-byte charset; anything wider is refused, which
// ends the parse like an unknown encoding would.
int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || !converter || ucnv_getMaxCharSize(converter.get()) != 1) return XML_STATUS_ERROR;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return XML_STATUS_ERROR;
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    UChar out[4];
    status = U_ZERO_ERROR;
    ucnv_reset(converter.get());
    const std::int32_t length = ucnv_toUChars(converter.get(), out, 4, &in, 1, &status);
    info->map[byte] = (U_SUCCESS(status) && length == 1 && !U16_IS_SURROGATE(out[0])) ? out[0] : -1;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// The handler and the open elements' count: one element too deep stops the parse.
struct ParseState {
  XMLEventHandler& handler;
  XML_Parser parser;
  std::size_t depth = 0;
};

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<ParseState*>(userData);
  if (++state.depth > kMaxXMLNesting) {
    XML_StopParser(state.parser, XML_FALSE);
    return;
  }
  state.handler.startElement(name, XMLAttributes(attributes));
}

void XMLCALL onEnd(void* userData, const XML_Char* name) {
  auto& state = *static_cast<ParseState*>(userData);
  // Expat may still end the empty element whose start stopped the parse.
  if (state.depth-- > kMaxXMLNesting) return;
  state.handler.endElement(name);
}

void XMLCALL onCharacters(void* userData, const XML_Char* text, int length) {
  static_cast<ParseState*>(userData)->handler.characters(std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

std::string_view XMLAttributes::value(std::string_view name) const {
  for (const char* const* p = pairs_; p && p[0]; p += 2) {
    if (name == p[0]) return p[1];
  }
  return {};
}

bool runXMLEventParser(ByteView data, XMLEventHandler& handler) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  ParseState state{handler, parser.get()};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onCharacters);
  XML_SetUnknownEncodingHandler(parser.get(), unknownEncoding, nullptr);
  // Never read a DTD or entity from outside the document.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // Expat's default guard against entity amplification, stated so it cannot be lost.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 100.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 8u << 20);

  // Fed in slices so any size fits expat's int lengths.
  constexpr std::size_t kSlice = 1 << 20;
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(kSlice, data.size() - offset);
    const bool isFinal = offset + length == data.size();
    if (XML_Parse(parser.get(), reinterpret_cast<const char*>(data.data()) + offset, static_cast<int>(length),
                  isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      return false;
    offset += length;
  } while (offset < data.size());
  return true;
}

}  // namespace zarn
