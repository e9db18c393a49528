/*
 * Splits a map into compact hashes and leftover text keys, then rebuilds an equal map from both.
 */
#include "ZarnTorrentCore/Engine/QueueBase.h"

#include <algorithm>

namespace zarn {

namespace {

// Exactly what hexString() gives back for some hash: 40 lowercase hex digits.
bool isHashText(const std::string& key) {
  // Upper-case hex fails on purpose: "AB..." would come back from hexString() as "ab...", a
  // different key.
  return key.size() == 40 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

QueueBase& QueueBase::operator=(const Entries& entries) {
  known_ = true;
  hashed_.clear();
  others_.clear();
  for (const auto& [key, status] : entries) {
    if (isHashText(key)) hashed_.emplace_back(InfoHash::fromHex(key), status);
    else others_.emplace(key, status);
  }
  // clear() keeps the old capacity, so a shorter queue would otherwise hold on to it.
  hashed_.shrink_to_fit();
  return *this;
}

QueueBase::Entries QueueBase::value_or(Entries none) const {
  if (!known_) return none;
  auto entries = others_;
  for (const auto& [hash, status] : hashed_) entries.emplace(hash.hexString(), status);
  return entries;
}

}  // namespace zarn
