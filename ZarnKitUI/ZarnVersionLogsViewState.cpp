/*
 * Turns log entries and release records into lists of maps that QML can show, and carries out the
 * copy, reveal and clear actions on the logger. Setting the logger, language or app name only
 * signals the change, so reloadAll() must follow to rebuild the releases and entries, or refresh()
 * for the entries alone. The chosen minimum level filters both the list and the copied text.
 */
#include "ZarnKitUI/ZarnVersionLogsViewState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariantMap>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Versioning/ZarnReleaseLog.h"

namespace zarn {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QVariantMap rowOf(const ZarnLogEntry& entry) {
  return {{"id", qs(entry.id)},
          {"time", ZarnVersionLogsViewState::timeOfDay(qs(entry.timestamp))},
          {"level", qs(std::string(rawValue(entry.level)))},
          {"levelLabel", qs(label(entry.level))},
          {"category", qs(entry.category)},
          {"message", qs(entry.message)}};
}

QVariantMap rowOf(const ZarnReleaseLogRecord& record, ZarnLanguage language) {
  QStringList details;
  for (const auto& line : record.localizedDetails(language)) details << qs(line);
  // The first 10 characters of an ISO 8601 timestamp are its date.
  return {{"id", qs(record.id())},
          {"toVersion", qs(record.toVersion)},
          {"heading", QStringLiteral("Build %1 · %2/%3").arg(record.toBuild).arg(qs(record.bumpKind), qs(record.section))},
          {"date", qs(record.timestamp).left(10)},
          {"summary", qs(record.localizedSummary(language))},
          {"details", details}};
}

}  // namespace

ZarnVersionLogsViewState::ZarnVersionLogsViewState(QObject* parent) : QObject(parent) {}

void ZarnVersionLogsViewState::setLogger(ZarnAppLoggerObject* logger) {
  if (logger_ == logger) return;
  logger_ = logger;
  emit inputsChanged();
}

QString ZarnVersionLogsViewState::selectedMinLevel() const { return qs(std::string(rawValue(minLevel_))); }

void ZarnVersionLogsViewState::setSelectedMinLevel(const QString& level) {
  auto parsed = logLevelFromRawValue(level.toStdString());
  // An unknown level name leaves the current filter and list untouched.
  if (!parsed) return;
  if (*parsed != minLevel_) {
    minLevel_ = *parsed;
    emit selectedMinLevelChanged();
  }
  // Runs even when the level is unchanged, so choosing it again still fetches new entries.
  refresh();
}

QString ZarnVersionLogsViewState::timeOfDay(const QString& timestamp) {
  qsizetype t = timestamp.indexOf(QLatin1Char('T'));
  return t < 0 ? timestamp.left(8) : timestamp.mid(t + 1, 8);
}

void ZarnVersionLogsViewState::reloadAll() {
  auto language = ZarnLanguage::fromRawValue(language_.toStdString()).value_or(ZarnLanguage::en);
  auto records = ZarnReleaseLogReader::loadBundled(appName_.toStdString());
  if (records.empty()) {
    for (const QVariant& value : fallbackReleases_) {
      // Each record is parsed on its own, so a malformed one is skipped without losing the rest.
      try {
        auto json = parseJSON(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact).toStdString());
        records.push_back(ZarnReleaseLogRecord::fromJSON(json));
      } catch (const std::exception&) {
      }
    }
  }
  releases_.clear();
  for (const auto& record : records) releases_.append(rowOf(record, language));
  emit releasesChanged();
  refresh();
}

void ZarnVersionLogsViewState::refresh() {
  entries_.clear();
  // Without a logger the list ends up empty, and the signal below still tells the view.
  if (auto l = logger_ ? logger_->logger() : nullptr)
    for (const auto& entry : l->recentEntries(listLimit, minLevel_)) entries_.append(rowOf(entry));
  emit entriesChanged();
}

void ZarnVersionLogsViewState::copy() {
  auto l = logger_ ? logger_->logger() : nullptr;
  // Takes up to 250 entries where the list shows 120, so the copy can hold more than is on screen.
  std::string text = l ? l->exportPlainText(copyLimit, minLevel_) : std::string();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qs(text));
  // The flag records that a copy was made, so later copies do not signal again.
  if (!copied_) {
    copied_ = true;
    emit copiedToastChanged();
  }
}

void ZarnVersionLogsViewState::revealFolder() {
  if (auto l = logger_ ? logger_->logger() : nullptr) l->revealInFinder();
}

void ZarnVersionLogsViewState::clear() {
  if (auto l = logger_ ? logger_->logger() : nullptr) l->clear();
  refresh();
}

}  // namespace zarn
