/*
 * Attaches to the window its item enters, makes it frameless and keeps the titlebar measurements
 * up to date. Changes to the window, the buttons or the margins lead to reportCurrentMetrics(),
 * which measures and passes new results to store() for publishing. A second path, run on
 * activation and shortly after attachment, moves the opening focus to an invisible sink. Work
 * started by window signals is put off to a later event loop turn, so it checks the observed
 * window again when it runs.
 */
#include "ZarnKitUI/Chrome/ZarnTitlebarObserver.h"

#include <QKeyEvent>
#include <QQuickWindow>
#include <QTimer>

namespace zarn {
namespace {

// An invisible, zero-size item that holds keyboard focus so that a window does not
// open with its first control focused. Tab hands focus back to the content.
class ZarnInitialFocusSink : public QQuickItem {
 public:
  // Focus arrives here by code alone: the item takes no Tab, click or hover.
  explicit ZarnInitialFocusSink(QQuickItem* parent) : QQuickItem(parent) {
    setObjectName("zarnInitialFocusSink");
    setActiveFocusOnTab(false);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
      if (auto* w = window(); w && w->contentItem()) {
        // The content's first control that takes Tab gets the focus, as a Tab from
        // the content itself would give it.
        QQuickItem* next = w->contentItem()->nextItemInFocusChain(event->key() == Qt::Key_Tab);
        if (next && next != this) next->forceActiveFocus(Qt::TabFocusReason);
        else w->contentItem()->forceActiveFocus(Qt::TabFocusReason);
      }
      event->accept();
      return;
    }
    // Other keys are left unaccepted, so they travel on to the parent items.
    event->ignore();
  }
};

bool isTextEditor(const QObject* item) {
  return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// A button that is missing, hidden or outside a window gives an empty value, not a zero rectangle.
// A 14 by 14 button at (12, 8) in a parent placed at (0, 4) gives {12, 12, 14, 14}.
std::optional<ZarnRect> frameInWindow(QQuickItem* button) {
  if (!button || !button->isVisible() || !button->parentItem() || !button->window()) return std::nullopt;
  QRectF r = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
  return ZarnRect{r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

ZarnTitlebarObserver::ZarnTitlebarObserver(QQuickItem* parent) : QQuickItem(parent) {
  setAcceptedMouseButtons(Qt::NoButton);
}

ZarnTitlebarObserver::~ZarnTitlebarObserver() { clearObservers(); }

void ZarnTitlebarObserver::setMode(Mode mode) {
  if (mode_ == mode) return;
  // The new mode applies at the next attachment; the window keeps its configuration.
  mode_ = mode;
  emit modeChanged();
  reportCurrentMetrics();
}

void ZarnTitlebarObserver::setFullscreenLeading(qreal value) {
  // Stopping on an equal value keeps a binding that writes the same number from signalling and
  // measuring again.
  if (fullscreenLeading_ == value) return;
  fullscreenLeading_ = value;
  emit measureInputsChanged();
  reportCurrentMetrics();
}

void ZarnTitlebarObserver::setTrafficLightGap(qreal value) {
  if (trafficLightGap_ == value) return;
  trafficLightGap_ = value;
  emit measureInputsChanged();
  reportCurrentMetrics();
}

// Shared by the three button setters, with `slot` being the member to change. The slot turns null
// by itself when its item is destroyed, and the measurement then sees no frame for it.
void ZarnTitlebarObserver::setButton(QPointer<QQuickItem>& slot, QQuickItem* item) {
  if (slot == item) return;
  slot = item;
  emit measureInputsChanged();
  if (item) {
    // A button shown, hidden or moved by its layout changes what the measurement reads.
    connect(item, &QQuickItem::visibleChanged, this, [this] { later(&ZarnTitlebarObserver::reportCurrentMetrics); });
    connect(item, &QQuickItem::xChanged, this, [this] { later(&ZarnTitlebarObserver::reportCurrentMetrics); });
    connect(item, &QQuickItem::yChanged, this, [this] { later(&ZarnTitlebarObserver::reportCurrentMetrics); });
  }
  reportCurrentMetrics();
}

void ZarnTitlebarObserver::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  // data.window is the new window, or null when the item leaves its scene.
  if (change == ItemSceneChange) attach(data.window);
}

QQuickItem* ZarnTitlebarObserver::installInitialFocusSink(QQuickWindow* window) {
  if (!window || !window->contentItem()) return nullptr;
  // Looking for an existing sink first lets several observers in one window share it.
  for (QQuickItem* child : window->contentItem()->childItems())
    if (auto* sink = dynamic_cast<ZarnInitialFocusSink*>(child)) return sink;
  // The content item is its parent and owner, so the sink goes when the content goes.
  auto* sink = new ZarnInitialFocusSink(window->contentItem());
  sink->setSize(QSizeF(0, 0));
  return sink;
}

void ZarnTitlebarObserver::configure(QQuickWindow* window) {
  // The kit draws the window buttons and the header drags the window, so the
  // window manager's frame goes; nothing else about the window changes.
  if (!(window->flags() & Qt::FramelessWindowHint)) window->setFlags(window->flags() | Qt::FramelessWindowHint);
  sink_ = installInitialFocusSink(window);
  emit focusSinkChanged();
}

// Leaving a window drops the connections and the focus flag, the same window is just measured
// again, and a new window is configured and observed from scratch.
void ZarnTitlebarObserver::attach(QQuickWindow* window) {
  if (observedWindow_ && !window) {
    clearObservers();
    observedWindow_ = nullptr;
    hasClearedInitialFocus_ = false;
    return;
  }
  if (window && window == observedWindow_) {
    reportCurrentMetrics();
    return;
  }
  if (!window) return;
  // Must come before the new connections are stored, or signals of the former window would keep
  // causing measurements.
  clearObservers();
  observedWindow_ = window;
  hasClearedInitialFocus_ = false;
  configure(window);

  auto refreshLater = [this] { later(&ZarnTitlebarObserver::reportCurrentMetrics); };
  observers_.push_back(connect(window, &QWindow::widthChanged, this, refreshLater));
  observers_.push_back(connect(window, &QWindow::heightChanged, this, refreshLater));
  observers_.push_back(connect(window, &QWindow::visibilityChanged, this, refreshLater));
  observers_.push_back(connect(window, &QWindow::windowStateChanged, this, refreshLater));
  observers_.push_back(connect(window, &QWindow::activeChanged, this, [this] {
    // activeChanged also fires when the window loses activation, which must not use up the one
    // focus change of this opening.
    if (observedWindow_ && observedWindow_->isActive()) later(&ZarnTitlebarObserver::clearSpuriousInitialFocusIfNeeded);
  }));
  // Closing ends this opening: the next one clears focus again.
  observers_.push_back(connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible) QTimer::singleShot(0, this, [this] { hasClearedInitialFocus_ = false; });
  }));

  reportCurrentMetrics();
  // Measures again a turn later, when buttons set or laid out after the attachment can be counted.
  QTimer::singleShot(0, this, [this] {
    reportCurrentMetrics();
    clearSpuriousInitialFocusIfNeeded();
  });
}

// Calls are not merged: three changes in one turn give three measurements, and the comparison in
// reportCurrentMetrics() stops the repeats.
void ZarnTitlebarObserver::later(void (ZarnTitlebarObserver::*work)()) {
  QTimer::singleShot(0, this, [this, work] { (this->*work)(); });
}

void ZarnTitlebarObserver::reportCurrentMetrics() {
  if (!observedWindow_) return;
  const bool fullScreen = observedWindow_->visibility() == QWindow::FullScreen;
  // Windowed, this holds three entries in the order close, minimize, zoom, with empty ones kept so
  // that positions stay fixed. In full screen it stays empty.
  std::vector<std::optional<ZarnRect>> frames;
  if (!fullScreen)
    for (QQuickItem* button : {closeButton_.data(), minimizeButton_.data(), zoomButton_.data()})
      frames.push_back(frameInWindow(button));
  auto measured = ZarnUnifiedTitlebarMetrics::measure(frames, fullScreen, fullscreenLeading_, trafficLightGap_);
  if (lastReported_ && *lastReported_ == measured) return;
  lastReported_ = measured;
  store(measured);
}

// metrics_ starts as the defaults, so a first measurement equal to them publishes nothing and
// publications_ stays 0. The count rises before the signal, so handlers read the new number.
void ZarnTitlebarObserver::store(const ZarnUnifiedTitlebarMetrics& metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  ++publications_;
  emit metricsChanged();
}

void ZarnTitlebarObserver::clearObservers() {
  // Disconnecting a connection whose window is already destroyed does nothing.
  for (auto& connection : observers_) disconnect(connection);
  observers_.clear();
}

void ZarnTitlebarObserver::clearSpuriousInitialFocusIfNeeded() {
  if (hasClearedInitialFocus_ || !observedWindow_ || !observedWindow_->isActive()) return;
  // Set before the outcome is known, so each opening gets one attempt even if the focus is then
  // left alone.
  hasClearedInitialFocus_ = true;
  QQuickItem* sink = installInitialFocusSink(observedWindow_);
  if (!sink) return;
  QQuickItem* focused = observedWindow_->activeFocusItem();
  // A text editor keeps its focus, as the user may want to type at once. Another control loses it
  // to the sink, and so does a window with no focused item.
  if (focused && focused != observedWindow_->contentItem()) {
    if (isTextEditor(focused) || focused == sink) return;
  }
  sink->forceActiveFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace zarn
