// A host window of the tests for the AI settings card, as an app embeds it: the card bound
// to a configuration, the catalogue from nginx, Ollama and LM Studio stand-ins, the own key
// kept in the session's keyring through the card's callbacks, the credits gateway and its
// portal in process, and web pages opened in headless chromium. A test drives it from
// outside (xdotool, AT-SPI) and reads what it did from a state file; commands come one a
// line on standard input ("language tr", "catalog <version>", "quit"), and after each line
// the state file is written anew.
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QSaveFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/System/ZarnKeychainStore.h"
#include "ZarnKitUI/AI/ZarnAIConfigObject.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/ZarnKitUI/CreditsPortalPlay.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)

namespace {

constexpr const char* kKeyService = "com.halvorn.ai-card-host";
constexpr const char* kKeyAccount = "openAI";

}  // namespace

class AICardHost : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString aiBase MEMBER aiBase_ CONSTANT)
  Q_PROPERTY(QString cacheDirectory MEMBER cacheDirectory_ CONSTANT)
  Q_PROPERTY(bool hasSavedKey READ hasSavedKey NOTIFY keyChanged)

 public:
  AICardHost(QString statePath, QString aiBase, QString cacheDirectory)
      : statePath_(std::move(statePath)), aiBase_(std::move(aiBase)), cacheDirectory_(std::move(cacheDirectory)) {}

  bool hasSavedKey() const { return hasSavedKey_; }
  void setConfig(zarn::ZarnAIConfigObject* config) {
    config_ = config;
    connect(config_, &zarn::ZarnAIConfigObject::configChanged, this, &AICardHost::writeState);
  }
  void setGateway(const zarn::test::FakeCreditsGateway* gateway) { gateway_ = gateway; }
  // The catalogue's updates as they start, so the test sees one begin however short.
  void watchCatalog(QObject* catalog) {
    catalog_ = catalog;
    connect(catalog, SIGNAL(catalogChanged()), this, SLOT(catalogChanged()));
  }
  void readStoredKey() {
    try {
      hasSavedKey_ = zarn::ZarnKeychainStore::exists(kKeyService, kKeyAccount);
    } catch (const zarn::ZarnKeychainError& error) {
      keyError_ = QString::fromStdString(error.detail());
    }
    writeState();
  }

  // The card's own-key callbacks: the key goes to the keyring and nowhere else.
  Q_INVOKABLE void saveKey(const QString& key) {
    ++saves_;
    onKeyring([&] { zarn::ZarnKeychainStore::save(key.toStdString(), kKeyService, kKeyAccount); }, true);
  }
  Q_INVOKABLE void clearKey() {
    ++clears_;
    onKeyring([] { zarn::ZarnKeychainStore::deleteItem(kKeyService, kKeyAccount); }, false);
  }

  // The desktop's browser: headless chromium, whose final page the state file shows.
  Q_SLOT void openUrl(const QUrl& url) {
    openedUrls_ << url.toString(QUrl::FullyEncoded);
    if (browser_ && browser_->state() != QProcess::NotRunning) browser_->kill();
    browser_ = std::make_unique<QProcess>();
    browser_->setProcessChannelMode(QProcess::SeparateChannels);
    QProcess* process = browser_.get();
    connect(process, &QProcess::finished, this, [this, process] {
      browserPage_ = QString::fromUtf8(process->readAllStandardOutput());
      writeState();
    });
    process->start("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + browserProfile_.path(), "--dump-dom", openedUrls_.last()});
    writeState();
  }

  Q_SLOT void catalogChanged() {
    const bool syncing = catalog_->property("isSyncing").toBool();
    if (syncing && !syncing_) ++syncStarts_;
    syncing_ = syncing;
    writeState();
  }

  // What the test reads: the configuration, the own-key calls (never the key) and
  // whether the card showed a QML warning.
  Q_INVOKABLE void writeState() {
    QJsonObject state;
    if (config_) {
      state["provider"] = int(config_->provider());
      state["endpointURL"] = config_->endpointURL();
      state["model"] = config_->model();
    }
    state["syncStarts"] = syncStarts_;
    state["syncing"] = syncing_;
    state["hasSavedKey"] = hasSavedKey_;
    state["keySaves"] = saves_;
    state["keyClears"] = clears_;
    state["keyError"] = keyError_;
    state["qmlWarnings"] = zarn::test::qmlWarningCount().load();
    state["openedUrls"] = QJsonArray::fromStringList(openedUrls_);
    state["browserPage"] = browserPage_;
    QJsonArray budgets;
    if (gateway_) {
      for (const auto& request : gateway_->requests())
        if (request.method == "PUT" && request.path == "/v1/app-budgets") budgets.append(QString::fromStdString(request.body));
    }
    state["budgetBodies"] = budgets;
    state["language"] = QString::fromUtf8(zarn::ZarnLanguage::current().code().data(),
                                          int(zarn::ZarnLanguage::current().code().size()));
    QSaveFile file(statePath_);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
      file.commit();
    }
  }

 signals:
  void keyChanged();

 private:
  // Runs one keyring call; on success the key is saved (or gone) as `savedAfter` says.
  template <typename Call>
  void onKeyring(Call call, bool savedAfter) {
    try {
      call();
      hasSavedKey_ = savedAfter;
      keyError_.clear();
    } catch (const zarn::ZarnKeychainError& error) {
      keyError_ = QString::fromStdString(error.detail());
    }
    emit keyChanged();
    writeState();
  }

  QString statePath_;
  QString aiBase_;
  QString cacheDirectory_;
  zarn::ZarnAIConfigObject* config_ = nullptr;
  QObject* catalog_ = nullptr;
  const zarn::test::FakeCreditsGateway* gateway_ = nullptr;
  QStringList openedUrls_;
  QString browserPage_;
  QTemporaryDir browserProfile_;
  std::unique_ptr<QProcess> browser_;
  bool syncing_ = false;
  int syncStarts_ = 0;
  bool hasSavedKey_ = false;
  int saves_ = 0;
  int clears_ = 0;
  QString keyError_;
};

namespace {

// The built-in catalogue under another version, where nginx serves it.
bool writeCatalog(const std::filesystem::path& file, const QString& version) {
  auto document =
      QJsonDocument::fromJson(QByteArray::fromStdString(std::string(zarn::ZarnAIModelRegistry::bundledCatalogText())))
          .object();
  document["catalogVersion"] = version;
  QSaveFile out(QString::fromStdString(file.string()));
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(QJsonDocument(document).toJson());
  return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(zarn::test::countQmlWarnings);
  const char* statePath = std::getenv("ZARN_HOST_STATE");
  if (!statePath || !*statePath) {
    std::fprintf(stderr, "ZARN_HOST_STATE names no file\n");
    return 2;
  }
  zarn::test::TempDir work;
  zarn::test::NginxServer catalog(work.path(), "default_type application/json;\n");
  if (!writeCatalog(work / "models.json", "2026.12-host")) return 2;
  ::setenv("HALVORN_AI_MODELS_URL", (catalog.baseURL() + "/models.json").c_str(), 1);
  // The credits gateway and its portal: a browser sign-in turns into an account of
  // 2,500,000 micros at 10,000 micros a credit; spending caps are taken as sent.
  zarn::test::FakeCreditsGateway gateway;
  zarn::test::playConnectPortal(gateway);
  gateway.answer("GET /v1/me", 200,
                 R"({"available_micros":2500000,"held_micros":0,"credit_unit_micros":10000,"email":"ada@example.org",)"
                 R"("portal_url":")" + gateway.baseURL() + R"("})");
  gateway.answer("GET /v1/ai/models", 200, R"({"credit_unit_micros":10000,"aliases":[],"providers":[]})");
  gateway.answer("PUT /v1/app-budgets", 200, R"({"app":"ZarnAICardHost"})");
  ::setenv("HALVORN_API_URL", gateway.baseURL().c_str(), 1);
  ::setenv("HALVORN_ACCOUNT_PORTAL_URL", gateway.baseURL().c_str(), 1);
  std::filesystem::create_directories(work / "account");
  ::setenv("HALVORN_ACCOUNT_DIR", (work / "account").c_str(), 1);

  std::filesystem::create_directories(work / "ai");
  zarn::test::ServerProcess aiServers(
      {"/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/ai_servers.py"), (work / "ai").string()});
  QString aiBase;
  {
    QFile info(QString::fromStdString((work / "ai" / "server.json").string()));
    for (int i = 0; i < 3000 && !(info.exists() && info.size() > 0); ++i) ::usleep(20'000);
    if (!info.open(QIODevice::ReadOnly)) return 2;
    aiBase = QStringLiteral("http://127.0.0.1:%1").arg(QJsonDocument::fromJson(info.readAll())["port"].toInt());
  }
  std::filesystem::create_directories(work / "cache");

  QGuiApplication app(argc, argv);
  app.setApplicationName("ZarnAICardHost");
  zarn::ZarnLanguage::setCurrent(zarn::ZarnLanguage::en);
  AICardHost host(QString::fromUtf8(statePath), aiBase, QString::fromStdString((work / "cache").string()));
  host.setGateway(&gateway);
  for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, &host, "openUrl");
  QQmlApplicationEngine engine;
  engine.setInitialProperties({{"host", QVariant::fromValue(static_cast<QObject*>(&host))}});
  engine.load(QUrl::fromLocalFile(ZARN_HOST_QML_DIR "/AICardHost.qml"));
  if (engine.rootObjects().isEmpty()) return 2;
  auto* config = engine.rootObjects().first()->findChild<zarn::ZarnAIConfigObject*>("hostConfig");
  if (!config) return 2;
  host.setConfig(config);
  auto* catalogObject = engine.rootObjects().first()->findChild<QObject*>("hostCatalog");
  if (!catalogObject) return 2;
  host.watchCatalog(catalogObject);
  host.readStoredKey();

  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (count <= 0) {
      commands.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    for (const auto& line : QString::fromUtf8(buffer, int(count)).split('\n', Qt::SkipEmptyParts)) {
      const auto words = line.trimmed().split(' ');
      if (words[0] == "quit") QCoreApplication::quit();
      if (words[0] == "language" && words.size() == 2) {
        if (auto language = zarn::ZarnLanguage::fromRawValue(words[1].toStdString())) {
          zarn::ZarnLanguage::setCurrent(*language);
        }
      }
      if (words[0] == "catalog" && words.size() == 2) writeCatalog(work / "models.json", words[1]);
      host.writeState();
    }
  });
  const int status = app.exec();
  for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
  return zarn::test::qmlWarningCount() > 0 ? 3 : status;
}

#include "AICardHost.moc"
