#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zarn {

// Sends the suite widgets' commands to sibling apps and reports each outcome as
// one line (`finished`). A background command answers later: when its runner is
// gone by then, the line is dropped.
class ZarnSuiteCommandRunner : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  using QObject::QObject;

  // The quick-actions strip's chips for the host `currentApp` (a raw value):
  // [{number, title, helpText, symbol, tint, emphasized}]. `vmSummary` and
  // `killStatus` are the records as JavaScript objects, or null.
  Q_INVOKABLE QVariantList quickActionChips(const QString& currentApp, const QVariant& vmSummary,
                                            const QVariant& killStatus, const QString& languageCode,
                                            bool compact) const;
  // Whether the memory sibling's command line or desktop entry is found.
  Q_INVOKABLE bool isRAMReachable() const;
  Q_INVOKABLE bool isRAMInstalled() const;

  // Chip `number` (1…9) of the strip, sent from `currentApp`.
  Q_INVOKABLE void runQuickAction(int number, const QString& currentApp, const QString& languageCode);
  // The gauge card's Smart Offload ("ramSmartOffload") or Thaw ("ramThawAll").
  Q_INVOKABLE void runCardCommand(const QString& kind, const QString& sourceApp, const QString& languageCode);
  // The gauge card's Disk Lab: a command file for the memory sibling, then wakes or
  // opens it. Reports nothing.
  Q_INVOKABLE void openDiskLab(const QString& sourceApp) const;

  // Activates the running app or starts the installed one.
  Q_INVOKABLE bool launchApp(const QString& rawValue) const;

 signals:
  void finished(const QString& message);
};

}  // namespace zarn
