#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace zarn {

// The one list model of the program: rows keyed by an id, each publish diffed against
// the rows shown (moves, inserts, removes, and dataChanged of the changed roles only;
// never a reset), so views keep their scroll, selection and delegates. QML sees this
// type; a list's rows are typed by KeyedRows<Row> below.
class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // Every row's key; the roles a row declares start after it.
  static constexpr int IdRole = Qt::UserRole + 1;
  static constexpr int FirstRowRole = Qt::UserRole + 2;

  int count() const { return rowCount(); }
  // The role of a name ("id" included); -1 when unknown.
  [[nodiscard]] int role(const QByteArray& name) const;

  Q_INVOKABLE int indexOf(const QString& id) const;
  Q_INVOKABLE QVariant valueAt(int row, const QByteArray& roleName) const;

  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 protected:
  KeyedListModel(const QHash<int, QByteArray>& rowRoles, QObject* parent);

  // The rows shown and the rows to show, as the diff sees them.
  class Publish {
   public:
    virtual ~Publish() = default;
    [[nodiscard]] virtual std::size_t shownSize() const = 0;
    [[nodiscard]] virtual const std::string& shownKey(std::size_t at) const = 0;
    [[nodiscard]] virtual std::size_t nextSize() const = 0;
    [[nodiscard]] virtual const std::string& nextKey(std::size_t at) const = 0;
    virtual void erase(std::size_t first, std::size_t count) = 0;
    virtual void move(std::size_t from, std::size_t to) = 0;
    // Shows the next rows [first, first + count) at the same positions.
    virtual void insert(std::size_t first, std::size_t count) = 0;
    // Shows the next row at `at` there; returns those of `roles` whose values changed.
    [[nodiscard]] virtual QList<int> replace(std::size_t at, const QList<int>& roles) = 0;
  };
  void publish(Publish& steps);
  [[nodiscard]] virtual const std::string& keyAt(std::size_t row) const = 0;

 private:
  QHash<int, QByteArray> names_;
  QList<int> rowRoles_;  // ascending
};

// A list of `Row`s: a struct with `std::string id` (unique in a list), its roles as an
// enum from KeyedListModel::FirstRowRole, `static QHash<int, QByteArray> roleNames()`,
// `QVariant data(int role) const` and `==`.
template <typename Row>
class KeyedRows final : public KeyedListModel {
 public:
  explicit KeyedRows(QObject* parent = nullptr) : KeyedListModel(Row::roleNames(), parent) {}

  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

  // Shows `rows` in their order.
  void publish(std::vector<Row> rows) {
    Steps steps(rows_, rows);
    KeyedListModel::publish(steps);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    return role == IdRole ? QVariant(QString::fromStdString(row.id)) : row.data(role);
  }

 protected:
  const std::string& keyAt(std::size_t row) const override { return rows_[row].id; }

 private:
  class Steps final : public Publish {
   public:
    Steps(std::vector<Row>& shown, std::vector<Row>& next) : shown_(shown), next_(next) {}
    std::size_t shownSize() const override { return shown_.size(); }
    const std::string& shownKey(std::size_t at) const override { return shown_[at].id; }
    std::size_t nextSize() const override { return next_.size(); }
    const std::string& nextKey(std::size_t at) const override { return next_[at].id; }
    void erase(std::size_t first, std::size_t count) override {
      shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(first),
                   shown_.begin() + static_cast<std::ptrdiff_t>(first + count));
    }
    void move(std::size_t from, std::size_t to) override {
      auto row = std::move(shown_[from]);
      shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(from));
      shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(to), std::move(row));
    }
    void insert(std::size_t first, std::size_t count) override {
      shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(first),
                    std::make_move_iterator(next_.begin() + static_cast<std::ptrdiff_t>(first)),
                    std::make_move_iterator(next_.begin() + static_cast<std::ptrdiff_t>(first + count)));
      // Moved from: the pass over the rows that stayed leaves these be.
      inserted_.resize(next_.size());
      std::fill_n(inserted_.begin() + static_cast<std::ptrdiff_t>(first), count, true);
    }
    QList<int> replace(std::size_t at, const QList<int>& roles) override {
      if (at < inserted_.size() && inserted_[at]) return {};
      // An equal row is taken too: it may hold the newer of two equal values (a row sharing
      // its source's data lets the older go).
      if (shown_[at] == next_[at]) {
        shown_[at] = std::move(next_[at]);
        return {};
      }
      QList<int> changed;
      for (int role : roles) {
        if (shown_[at].data(role) != next_[at].data(role)) changed.append(role);
      }
      shown_[at] = std::move(next_[at]);
      return changed;
    }

   private:
    std::vector<Row>& shown_;
    std::vector<Row>& next_;
    std::vector<bool> inserted_;
  };

  std::vector<Row> rows_;
};

}  // namespace zarn
