/*
 * Reads language pack files and turns their JSON text into translations. readLanguagePackFile
 * yields the text, decompressed if the extension asks for it, and the caller then tries decode for
 * the full form or decodeFlat for the flat one. File trouble is thrown as ZarnLocalizationError,
 * while text of the wrong shape gives nothing, so a caller can try the other form.
 */
#include "ZarnKit/Localization/ZarnLocalizationPack.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/LZFSE.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// Decompresses a compressed pack's bytes; a damaged one throws, so that its
// directory's plain pack is used instead.
std::string decompressPackBytes(const std::string& bytes, const std::filesystem::path& file) {
  try {
    const Bytes json = decodeLZFSE(asBytes(bytes));
    return std::string(json.begin(), json.end());
  } catch (const LZFSEError& e) {
    // Rethrown as the error type that the store's folder search catches, which lets it go on to
    // the next file name.
    throw ZarnLocalizationError("The language pack " + file.string() + " cannot be decompressed (" + e.what() + ").");
  }
}

}  // namespace

std::optional<ZarnLocalizationPack> ZarnLocalizationPack::decode(std::string_view text) {
  auto json = parseJSONObject(text);
  if (!json) return std::nullopt;
  try {
    ZarnLocalizationPack pack;
    pack.code = json::defaulted<std::string>(*json, "code", "");
    pack.nativeName = json::defaulted<std::string>(*json, "nativeName", "");
    pack.englishName = json::defaulted<std::string>(*json, "englishName", "");
    pack.isRTL = json::defaulted<bool>(*json, "isRTL", false);
    // Both maps follow the same rules: an absent member leaves its map empty, while a member that
    // is no object, or holds a value that is no string, rejects the pack.
    for (auto [key, field] : {std::pair{"strings", &pack.strings}, std::pair{"templates", &pack.templates}}) {
      const Json* member = json::find(*json, key);
      if (!member) continue;
      if (!member->is_object()) return std::nullopt;
      for (auto it = member->begin(); it != member->end(); ++it) {
        if (!it->is_string()) return std::nullopt;
        (*field)[it.key()] = it->get<std::string>();
      }
    }
    return pack;
  } catch (const JSONDecodeError&) {
    return std::nullopt;
  }
}

std::optional<std::map<std::string, std::string>> ZarnLocalizationPack::decodeFlat(std::string_view text) {
  auto json = parseJSONObject(text);
  if (!json) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = json->begin(); it != json->end(); ++it) {
    // This also tells the forms apart: a full pack whose "strings" member is an object fails here.
    // An empty object passes and gives an empty map.
    if (!it->is_string()) return std::nullopt;
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

Json ZarnLocalizationPack::toJSON() const {
  return Json{{"code", code},       {"nativeName", nativeName}, {"englishName", englishName},
              {"isRTL", isRTL},     {"strings", strings},       {"templates", templates}};
}

bool isCompressedPackFile(const std::filesystem::path& file) {
  return equalsIgnoringASCIICase(file.extension().string(), ".lzfse");
}

std::string readLanguagePackFile(const std::filesystem::path& file) {
  // Binary mode keeps compressed bytes from being altered by newline translation on platforms that
  // do it.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ZarnLocalizationError("Cannot open the language pack " + file.string() + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ZarnLocalizationError("Cannot read the language pack " + file.string());
  if (isCompressedPackFile(file)) return decompressPackBytes(bytes, file);
  return bytes;
}

}  // namespace zarn
