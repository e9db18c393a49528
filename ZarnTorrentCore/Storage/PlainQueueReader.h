#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnTorrentCore/Storage/TorrentPersistenceStore.h"

namespace zarn {

// Reads "queue.json" in one pass without building a JSON tree: the list of entries
// exactly as the writer lays them out (any whitespace, any escapes), with the known
// keys only, each once, and every required key present. Nothing for any text outside
// that form, even valid text such as an unknown key, a null, a number written as 1.0
// or a missing "addedAt"; the full reader then decides. What it returns equals what
// the full reader makes of the same text.
std::optional<std::vector<PersistedTorrentRecord>> readPlainQueue(std::string_view text);
// The same reading, for the same texts, keeping only what a listing shows: strings
// lie in `text` where they hold no escape, else in `decoded`.
std::optional<std::vector<QueueListingEntry>> readPlainQueueListing(std::string_view text,
                                                                    std::deque<std::string>& decoded);

}  // namespace zarn
