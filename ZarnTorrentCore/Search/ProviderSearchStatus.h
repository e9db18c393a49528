#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ZarnTorrentCore/Search/DynamicSearchProvider.h"

namespace zarn {

// How far one source has got in the current search. Equal when the case and every
// payload value are equal.
struct ProviderRunPhase {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Searching {
    friend bool operator==(const Searching&, const Searching&) = default;
  };
  struct Done {
    std::int64_t count = 0;      // rows the source returned, before ranking and merging
    std::int64_t latencyMs = 0;  // whole milliseconds on a monotonic clock
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Failed {
    std::string message;  // the error's description
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Idle, Searching, Done, Failed> value;

  static ProviderRunPhase idle() { return {Idle{}}; }
  static ProviderRunPhase searching() { return {Searching{}}; }
  static ProviderRunPhase done(std::int64_t count, std::int64_t latencyMs) { return {Done{count, latencyMs}}; }
  static ProviderRunPhase failed(std::string message) { return {Failed{std::move(message)}}; }

  friend bool operator==(const ProviderRunPhase&, const ProviderRunPhase&) = default;
};

// One status row of a search: a configured provider or a plug-in target (kind
// pluginEngine, always enabled). Replaced as a whole, never edited.
struct ProviderSearchStatus {
  std::string id;
  std::string name;
  SearchProviderKind kind = SearchProviderKind::pluginEngine;
  bool isEnabled = true;
  ProviderRunPhase phase = ProviderRunPhase::idle();

  friend bool operator==(const ProviderSearchStatus&, const ProviderSearchStatus&) = default;
};

}  // namespace zarn
