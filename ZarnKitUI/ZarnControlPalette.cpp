#include "ZarnKitUI/ZarnControlPalette.h"

#include <QMetaEnum>
#include <QObject>
#include <QSignalBlocker>
#include <QVariant>

#include <cctype>
#include <memory>
#include <vector>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKitUI/ZarnDesignTokens.h"

namespace zarn {
namespace {

// The dialogs' and menus' ground: a popup must be opaque over whatever lies under it.
const QColor controlGround(13, 31, 36);

// A glass token laid over the ground, as one opaque colour.
QColor overGround(const ZarnColor& token) {
  const QColor c = toQColor(token);
  const double a = c.alphaF();
  auto mix = [a](int top, int under) { return qRound(top * a + under * (1 - a)); };
  return QColor(mix(c.red(), controlGround.red()), mix(c.green(), controlGround.green()),
                mix(c.blue(), controlGround.blue()));
}

}  // namespace

QPalette zarnControlPalette() {
  namespace T = ZarnGlassTokens;
  const QColor text = overGround(T::textPrimary());
  const QColor muted = overGround(T::textMuted());
  const ZarnProductPalette own(ZarnProductPalette::deepEmerald);
  const QColor deepAccent = toQColor(own.groundStops().topLeft);
  const QColor accent = toQColor(own.accentColor());
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor shownText = disabled ? muted : text;
    p.setColor(group, QPalette::Window, controlGround);
    p.setColor(group, QPalette::WindowText, shownText);
    p.setColor(group, QPalette::Base, overGround(T::surface2()));
    p.setColor(group, QPalette::AlternateBase, overGround(T::surface1()));
    p.setColor(group, QPalette::Text, shownText);
    p.setColor(group, QPalette::PlaceholderText, disabled ? muted : overGround(T::textSecondary()));
    p.setColor(group, QPalette::Button, overGround(T::surface2()));
    p.setColor(group, QPalette::ButtonText, shownText);
    p.setColor(group, QPalette::BrightText, controlGround);
    // Pressed and hovered rows, then borders and the combo box's arrow.
    p.setColor(group, QPalette::Light, overGround(T::surface3()));
    p.setColor(group, QPalette::Midlight, overGround(T::borderSubtle()));
    p.setColor(group, QPalette::Mid, overGround(T::borderStrong()));
    // Basic draws a highlighted button, a switch's track, a progress bar and a combo box's
    // arrow in it: the light accent, so that they stand out from the dark ground; the text
    // drawn on it (BrightText) is then dark.
    p.setColor(group, QPalette::Dark, disabled ? overGround(T::surface3()) : accent);
    p.setColor(group, QPalette::Shadow, Qt::black);
    // Selections and the current row of a list: the palette's deep accent under light text.
    p.setColor(group, QPalette::Highlight, disabled ? overGround(T::surface3()) : deepAccent);
    p.setColor(group, QPalette::HighlightedText, shownText);
    p.setColor(group, QPalette::Link, toQColor(T::accentCyan()));
    p.setColor(group, QPalette::LinkVisited, toQColor(T::accentViolet()));
    p.setColor(group, QPalette::ToolTipBase, controlGround);
    p.setColor(group, QPalette::ToolTipText, text);
  }
  return p;
}

void applyZarnControlPalette(QObject* windowOrItem) {
  // Qt Quick's palette object is reached through its properties: one per role ("windowText"),
  // and one object per colour group ("disabled") with the same roles.
  auto* shown = windowOrItem ? windowOrItem->property("palette").value<QObject*>() : nullptr;
  if (!shown) return;
  const QPalette palette = zarnControlPalette();
  const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
  auto fill = [&](QObject* target, QPalette::ColorGroup group) {
    if (!target) return;
    for (int i = 0; i < roles.keyCount(); ++i) {
      const auto role = static_cast<QPalette::ColorRole>(roles.value(i));
      if (role == QPalette::NoRole || role >= QPalette::NColorRoles) continue;
      QByteArray name(roles.key(i));
      name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
      if (target->metaObject()->indexOfProperty(name.constData()) >= 0)
        target->setProperty(name.constData(), palette.color(group, role));
    }
  };
  // Each colour set announces itself, and each announcement spreads the palette through the
  // whole item tree: the colours go in unannounced, then one change spreads them all.
  auto* active = shown->property("active").value<QObject*>();
  auto* inactive = shown->property("inactive").value<QObject*>();
  auto* disabled = shown->property("disabled").value<QObject*>();
  const QColor last = palette.color(QPalette::Active, QPalette::WindowText);
  QObject* announcer = active ? active : shown;
  {
    const QSignalBlocker quiet(shown);
    std::vector<std::unique_ptr<QSignalBlocker>> quietGroups;
    for (QObject* group : {active, inactive, disabled})
      if (group) quietGroups.push_back(std::make_unique<QSignalBlocker>(group));
    fill(shown, QPalette::Active);
    fill(active, QPalette::Active);
    fill(inactive, QPalette::Inactive);
    fill(disabled, QPalette::Disabled);
    // Set apart from its colour, so that setting it below is a change. Through the active
    // group: set on the palette itself, a colour would take every group.
    announcer->setProperty("windowText", QColor(last.red() ^ 1, last.green(), last.blue()));
  }
  announcer->setProperty("windowText", last);
}

}  // namespace zarn
