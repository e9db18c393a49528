/*
 * Keeps observers in registration order behind one mutex and calls those whose name equals the
 * posted one.
 */
#include "ZarnKit/Foundation/NotificationCenter.h"

#include <algorithm>

namespace zarn {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
  std::lock_guard lock(mutex_);
  Token token = nextToken_++;
  entries_.push_back({token, std::move(name), std::make_shared<Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(std::string_view name, const std::any& object) {
  // Shared pointers are copied under the lock, so an observer removed during the post still runs
  // and stays alive; one added meanwhile waits for the next post.
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
      if (e.name == name) targets.push_back(e.observer);
  }
  for (const auto& observer : targets) (*observer)(object);
}

}  // namespace zarn
