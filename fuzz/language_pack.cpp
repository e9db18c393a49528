// Language packs come from folders anyone can write to: decoding them, compiling
// their templates and matching texts against them must hold up to any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Localization/LoadedLanguageCatalog.h"
#include "ZarnKit/Localization/ZarnLocalizationPack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is a text to look up; the rest is the pack.
  auto newline = input.find('\n');
  std::string_view probe = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
  std::string_view json = newline == std::string_view::npos ? input : input.substr(newline + 1);

  if (auto pack = zarn::ZarnLocalizationPack::decode(json)) {
    zarn::LoadedLanguageCatalog catalog(pack->strings, pack->templates);
    (void)catalog.lookup(std::nullopt, probe);
    for (const auto& [source, target] : pack->templates) {
      (void)catalog.lookup(std::nullopt, source);
      if (auto compiled = zarn::CompiledTemplate::compile(source, target)) (void)compiled->apply(probe);
    }
    (void)zarn::ZarnLocalizationPack::decode(pack->toJSON().dump());
  }
  if (auto flat = zarn::ZarnLocalizationPack::decodeFlat(json)) {
    zarn::LoadedLanguageCatalog catalog(*flat, {});
    (void)catalog.lookup(std::string(probe), probe);
  }
  return 0;
}
