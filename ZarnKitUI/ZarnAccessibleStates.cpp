#include "ZarnKitUI/ZarnAccessibleStates.h"

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>

#include <memory>
#include <mutex>

namespace zarn {
namespace {

const QChar mask(0x2022);

QString masked(const QString& text) {
  return QString(text.size(), mask);
}

// Qt Quick 6.4 hands a password field's typed text to any reader of the accessibility bus;
// this text interface gives its length and places, with every character masked.
class MaskedText final : public QAccessibleTextInterface {
 public:
  explicit MaskedText(QAccessibleTextInterface* inner) : inner_(inner) {}
  void selection(int index, int* start, int* end) const override { inner_->selection(index, start, end); }
  int selectionCount() const override { return inner_->selectionCount(); }
  void addSelection(int start, int end) override { inner_->addSelection(start, end); }
  void removeSelection(int index) override { inner_->removeSelection(index); }
  void setSelection(int index, int start, int end) override { inner_->setSelection(index, start, end); }
  int cursorPosition() const override { return inner_->cursorPosition(); }
  void setCursorPosition(int position) override { inner_->setCursorPosition(position); }
  QString text(int start, int end) const override { return masked(inner_->text(start, end)); }
  // A password has no words or lines to read by: each boundary is the whole text.
  QString textBeforeOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
    *start = *end = -1;
    return {};
  }
  QString textAfterOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
    *start = *end = -1;
    return {};
  }
  QString textAtOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return QString(*end, mask);
  }
  int characterCount() const override { return inner_->characterCount(); }
  QRect characterRect(int offset) const override { return inner_->characterRect(offset); }
  int offsetAtPoint(const QPoint& point) const override { return inner_->offsetAtPoint(point); }
  void scrollToSubstring(int start, int end) override { inner_->scrollToSubstring(start, end); }
  QString attributes(int offset, int* start, int* end) const override { return inner_->attributes(offset, start, end); }

 private:
  QAccessibleTextInterface* inner_;
};

// Qt Quick's own accessible object for an item, with the item's enabled state added.
// Every other question goes to Qt's object, which this one owns.
class EnabledAwareItem final : public QAccessibleInterface {
 public:
  EnabledAwareItem(QQuickItem* item, QAccessibleInterface* inner) : item_(item), inner_(inner) {
    innerId_ = QAccessible::uniqueId(inner_);
    // Screen readers that keep states hear of each change.
    connection_ = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
      QAccessible::State changed;
      changed.disabled = true;
      QAccessibleStateChangeEvent event(item, changed);
      QAccessible::updateAccessibility(&event);
    });
  }
  ~EnabledAwareItem() override {
    QObject::disconnect(connection_);
    // Qt's object sits in the cache under its own id; it goes with this one.
    if (QAccessible::accessibleInterface(innerId_) == inner_) QAccessible::deleteAccessibleInterface(innerId_);
  }

  bool isValid() const override { return item_ && inner_->isValid(); }
  // Read from the item, never from Qt's object: when the cache is torn down at exit it may
  // delete Qt's object first and then ask this one for its object.
  QObject* object() const override { return item_.data(); }
  QWindow* window() const override { return inner_->window(); }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match = QAccessible::AllRelations) const override {
    return inner_->relations(match);
  }
  QAccessibleInterface* focusChild() const override { return inner_->focusChild(); }
  QAccessibleInterface* childAt(int x, int y) const override { return inner_->childAt(x, y); }
  QAccessibleInterface* parent() const override { return inner_->parent(); }
  QAccessibleInterface* child(int index) const override { return inner_->child(index); }
  int childCount() const override { return inner_->childCount(); }
  int indexOfChild(const QAccessibleInterface* child) const override { return inner_->indexOfChild(child); }
  QString text(QAccessible::Text t) const override {
    const QString text = inner_->text(t);
    return t == QAccessible::Value && inner_->state().passwordEdit ? masked(text) : text;
  }
  void setText(QAccessible::Text t, const QString& text) override { inner_->setText(t, text); }
  QRect rect() const override { return inner_->rect(); }
  QAccessible::Role role() const override { return inner_->role(); }
  QAccessible::State state() const override {
    QAccessible::State state = inner_->state();
    if (item_ && !item_->isEnabled()) {
      state.disabled = true;
      state.focusable = false;
    }
    return state;
  }
  QColor foregroundColor() const override { return inner_->foregroundColor(); }
  QColor backgroundColor() const override { return inner_->backgroundColor(); }
  void* interface_cast(QAccessible::InterfaceType type) override {
    void* found = inner_->interface_cast(type);
    if (type != QAccessible::TextInterface || !found || !inner_->state().passwordEdit) return found;
    if (!maskedText_) maskedText_ = std::make_unique<MaskedText>(static_cast<QAccessibleTextInterface*>(found));
    return static_cast<QAccessibleTextInterface*>(maskedText_.get());
  }
  void virtual_hook(int id, void* data) override { inner_->virtual_hook(id, data); }

 private:
  QPointer<QQuickItem> item_;
  QAccessibleInterface* inner_;
  QAccessible::Id innerId_ = 0;
  std::unique_ptr<MaskedText> maskedText_;
  QMetaObject::Connection connection_;
};

thread_local bool askingQt = false;

// Consulted with the item's own class first, before Qt Quick's factory sees the item
// under its base class: Qt's object is made by asking again with this factory silent.
QAccessibleInterface* enabledAwareFactory(const QString& className, QObject* object) {
  if (askingQt || !object || className != QLatin1String(object->metaObject()->className())) return nullptr;
  auto* item = qobject_cast<QQuickItem*>(object);
  if (!item) return nullptr;
  askingQt = true;
  QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
  askingQt = false;
  if (!inner) return nullptr;
  return new EnabledAwareItem(item, inner);
}

}  // namespace

void zarnInstallAccessibleStates() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&enabledAwareFactory); });
}

}  // namespace zarn
