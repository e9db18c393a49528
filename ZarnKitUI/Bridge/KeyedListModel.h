#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

namespace zarn {

// The one list model of the views: rows keyed by an id, each publish diffed against
// the rows shown (moves, inserts, removes, and dataChanged of the changed roles only;
// never a reset), so views keep their scroll, selection and delegates.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  struct Row {
    std::string id;
    // One value per role, in the order of the role names given to the model.
    QList<QVariant> values;
  };

  // Roles Qt::UserRole + 1 … in this order; "id" is added in front of them.
  explicit KeyedListModel(QList<QByteArray> roleNames, QObject* parent = nullptr);

  int count() const { return static_cast<int>(rows_.size()); }
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
  // The role of a name given to the constructor ("id" included); -1 when unknown.
  [[nodiscard]] int role(const QByteArray& name) const;

  // Shows `rows` (unique ids) in their order.
  void publish(std::vector<Row> rows);

  Q_INVOKABLE int indexOf(const QString& id) const;
  Q_INVOKABLE QVariant valueAt(int row, const QByteArray& roleName) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QList<QByteArray> names_;
  std::vector<Row> rows_;
};

}  // namespace zarn
