/*
 * Brings the shown rows to a new list in small steps that views can follow. Publishing compares
 * keys, then applies removals, moves and insertions in that order, each between Qt's begin and end
 * calls, and finally announces changed values row by row. The row storage belongs to the typed
 * subclass and is reached through the publish step and the key lookup.
 */
#include "ZarnKitUI/Models/KeyedListModel.h"

#include <algorithm>

#include "ZarnKitUI/Models/KeyedListDiff.h"

namespace zarn {

KeyedListModel::KeyedListModel(const QHash<int, QByteArray>& rowRoles, QObject* parent)
    : QAbstractListModel(parent), names_(rowRoles), rowRoles_(rowRoles.keys()) {
  // The id is added to the names but not to the compared roles: rows are matched by it, so it
  // cannot differ between old and new.
  names_.insert(IdRole, QByteArrayLiteral("id"));
  std::sort(rowRoles_.begin(), rowRoles_.end());
}

int KeyedListModel::role(const QByteArray& name) const {
  for (auto it = names_.cbegin(); it != names_.cend(); ++it) {
    if (it.value() == name) return it.key();
  }
  return -1;
}

void KeyedListModel::publish(Publish& step) {
  // Kept from the start, since the steps below change the shown size; countChanged compares
  // against it.
  const auto before = step.shownSize();
  // The same keys in the same order (most publishes): no rows to move, insert or remove.
  bool sameKeys = step.shownSize() == step.nextSize();
  // With unequal sizes the loop never runs, so no key is read past the end of the shorter list.
  for (std::size_t i = 0; sameKeys && i < before; ++i) sameKeys = step.shownKey(i) == step.nextKey(i);
  KeyedListDiff diff;
  if (!sameKeys) {
    std::vector<std::string> oldKeys, newKeys;
    oldKeys.reserve(step.shownSize());
    newKeys.reserve(step.nextSize());
    for (std::size_t i = 0; i < step.shownSize(); ++i) oldKeys.push_back(step.shownKey(i));
    for (std::size_t i = 0; i < step.nextSize(); ++i) newKeys.push_back(step.nextKey(i));
    diff = KeyedListDiff::plan(oldKeys, newKeys);
  }

  for (const auto& range : diff.removals) {
    // Qt takes the last row inclusively: first 2 and count 3 means rows 2 to 4.
    beginRemoveRows({}, static_cast<int>(range.first), static_cast<int>(range.first + range.count - 1));
    step.erase(range.first, range.count);
    endRemoveRows();
  }
  for (const auto& move : diff.moves) {
    beginMoveRows({}, static_cast<int>(move.from), static_cast<int>(move.from), {}, static_cast<int>(move.before));
    // Qt counts the target with the row still in place, the step after taking it out. Moving row 1
    // before row 4 therefore inserts at 3.
    step.move(move.from, move.before > move.from ? move.before - 1 : move.before);
    endMoveRows();
  }
  for (const auto& range : diff.insertions) {
    beginInsertRows({}, static_cast<int>(range.first), static_cast<int>(range.first + range.count - 1));
    step.insert(range.first, range.count);
    endInsertRows();
  }

  // Every row now sits where it belongs: announce only the roles whose values differ.
  for (std::size_t i = 0; i < step.shownSize(); ++i) {
    const auto changed = step.replace(i, rowRoles_);
    if (changed.isEmpty()) continue;
    const auto at = index(static_cast<int>(i));
    emit dataChanged(at, at, changed);
  }
  if (step.shownSize() != before) emit countChanged();
}

int KeyedListModel::indexOf(const QString& id) const {
  const auto key = id.toStdString();
  const auto rows = rowCount();
  for (int i = 0; i < rows; ++i) {
    if (keyAt(static_cast<std::size_t>(i)) == key) return i;
  }
  return -1;
}

// An unknown name passes role -1 on to data, and a row out of range becomes an invalid index.
QVariant KeyedListModel::valueAt(int row, const QByteArray& roleName) const {
  return data(index(row), role(roleName));
}

QHash<int, QByteArray> KeyedListModel::roleNames() const { return names_; }

}  // namespace zarn
