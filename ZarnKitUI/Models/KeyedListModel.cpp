#include "ZarnKitUI/Models/KeyedListModel.h"

#include <algorithm>

#include "ZarnKitUI/Models/KeyedListDiff.h"

namespace zarn {

KeyedListModel::KeyedListModel(QList<QByteArray> roleNames, QObject* parent) : QAbstractListModel(parent) {
  names_.append(QByteArrayLiteral("id"));
  names_.append(roleNames);
}

int KeyedListModel::role(const QByteArray& name) const {
  const auto at = names_.indexOf(name);
  return at < 0 ? -1 : Qt::UserRole + 1 + static_cast<int>(at);
}

void KeyedListModel::publish(std::vector<Row> rows) {
  const auto before = rows_.size();
  // The same keys in the same order (most publishes): no rows to move, insert or remove.
  const bool sameKeys = std::equal(rows_.begin(), rows_.end(), rows.begin(), rows.end(),
                                   [](const Row& a, const Row& b) { return a.id == b.id; });
  KeyedListDiff diff;
  if (!sameKeys) {
    std::vector<std::string> oldKeys, newKeys;
    oldKeys.reserve(rows_.size());
    newKeys.reserve(rows.size());
    for (const auto& row : rows_) oldKeys.push_back(row.id);
    for (const auto& row : rows) newKeys.push_back(row.id);
    diff = KeyedListDiff::plan(oldKeys, newKeys);
  }

  for (const auto& range : diff.removals) {
    beginRemoveRows({}, static_cast<int>(range.first), static_cast<int>(range.first + range.count - 1));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(range.first),
                rows_.begin() + static_cast<std::ptrdiff_t>(range.first + range.count));
    endRemoveRows();
  }
  for (const auto& move : diff.moves) {
    beginMoveRows({}, static_cast<int>(move.from), static_cast<int>(move.from), {}, static_cast<int>(move.before));
    auto row = std::move(rows_[move.from]);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(move.from));
    const auto at = move.before > move.from ? move.before - 1 : move.before;
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    endMoveRows();
  }
  for (const auto& range : diff.insertions) {
    beginInsertRows({}, static_cast<int>(range.first), static_cast<int>(range.first + range.count - 1));
    // Copies: the values are shared, and the pass below then finds them unchanged.
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(range.first),
                 rows.begin() + static_cast<std::ptrdiff_t>(range.first),
                 rows.begin() + static_cast<std::ptrdiff_t>(range.first + range.count));
    endInsertRows();
  }

  // Every row now sits where it belongs: announce only the roles whose values differ.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& shown = rows_[i];
    auto& next = rows[i];
    // Values handed back from an earlier publish share their storage: nothing changed.
    if (shown.values.size() == next.values.size() && shown.values.constData() == next.values.constData()) continue;
    QList<int> changed;
    const auto columns = std::max(shown.values.size(), next.values.size());
    for (qsizetype c = 0; c < columns; ++c) {
      const auto oldValue = c < shown.values.size() ? shown.values[c] : QVariant();
      const auto newValue = c < next.values.size() ? next.values[c] : QVariant();
      if (oldValue != newValue) changed.append(Qt::UserRole + 2 + static_cast<int>(c));
    }
    // Equal values still take the new storage, so the next publish of it is seen unchanged at once.
    shown.values = std::move(next.values);
    if (changed.isEmpty()) continue;
    const auto at = index(static_cast<int>(i));
    emit dataChanged(at, at, changed);
  }
  if (rows_.size() != before) emit countChanged();
}

int KeyedListModel::indexOf(const QString& id) const {
  const auto key = id.toStdString();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == key) return static_cast<int>(i);
  }
  return -1;
}

QVariant KeyedListModel::valueAt(int row, const QByteArray& roleName) const {
  return data(index(row), role(roleName));
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  const int column = role - Qt::UserRole - 1;
  if (column == 0) return QString::fromStdString(row.id);
  if (column < 1 || column - 1 >= row.values.size()) return {};
  return row.values[column - 1];
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (qsizetype i = 0; i < names_.size(); ++i) names.insert(Qt::UserRole + 1 + static_cast<int>(i), names_[i]);
  return names;
}

}  // namespace zarn
