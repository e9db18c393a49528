#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"

namespace zarn::test {

// The stored keys whose values differ between two settings records; with `nested`, a
// key holding an object is compared key by key ("speedSchedule.turtleStartHour").
inline std::set<std::string> settingsKeysChanged(const TorrentSettings& before, const TorrentSettings& after,
                                                 bool nested = false) {
  const Json a = before;
  const Json b = after;
  std::set<std::string> keys;
  for (const auto* json : {&a, &b}) {
    for (const auto& [key, value] : json->items()) {
      const bool both = a.contains(key) && b.contains(key);
      if (nested && both && a[key].is_object() && b[key].is_object()) {
        for (const auto& [inner, v] : a[key].items()) {
          if (b[key].value(inner, Json()) != v) keys.insert(key + "." + inner);
        }
      } else if (!both || a[key] != b[key]) {
        keys.insert(key);
      }
    }
  }
  return keys;
}

// The one save `action` made through the view model's engine: its stored keys that differ
// from the settings before it (none, and a failure, unless there was exactly one).
inline std::set<std::string> oneSettingsSave(FedViewModel& vm, const std::function<void()>& action) {
  const auto before = vm.engine->settingsEdits.size();
  action();
  settle();
  EXPECT_EQ(vm.engine->settingsEdits.size(), before + 1);
  if (vm.engine->settingsEdits.size() != before + 1) return {};
  const auto& [was, now] = vm.engine->settingsEdits.back();
  return settingsKeysChanged(was, now);
}

}  // namespace zarn::test
