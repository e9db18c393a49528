// The QML suites of the kit's views. Any QML warning (a binding error, an unknown
// property, a type error) fails the run, after the suites have reported.
#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUrlQuery>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QGlyphRun>
#include <QFont>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ZarnKit/AI/ZarnAIAccountLink.h"
#include "ZarnKit/AI/ZarnAIClient.h"
#include "ZarnKit/AI/ZarnAIModelRegistry.h"
#include "ZarnKit/Account/ZarnCreditsGateway.h"
#include "ZarnKit/Localization/ZarnLanguage.h"
#include "tests/ZarnKit/Account/FakeCreditsGateway.h"
#include "tests/ZarnKitUI/CreditsPortalPlay.h"
#include "tests/ZarnKitUI/KitUITestSupport.h"
#include "tests/support/NetworkServers.h"
#include "tests/support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(ZarnKitUIPlugin)

namespace {

std::atomic<int> qmlWarnings{0};
QtMessageHandler previousHandler = nullptr;

bool isQmlMessage(const QMessageLogContext& context, const QString& message) {
  const QString category = QString::fromUtf8(context.category ? context.category : "");
  const QString file = QString::fromUtf8(context.file ? context.file : "");
  return category == "qml" || category == "js" || category.startsWith("qt.qml") || file.endsWith(".qml") ||
         message.contains(".qml:");
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && isQmlMessage(context, message)) {
    ++qmlWarnings;
    std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(message));
  }
  if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

// What the suites reach outside QML: folders, the gallery, opened URLs, the clipboard
// and the stored language preference.
class KitUITestSupport : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString galleryDir MEMBER galleryDir_ CONSTANT)
  Q_PROPERTY(QStringList openedUrls MEMBER openedUrls_ NOTIFY openedUrlsChanged)

 public:
  explicit KitUITestSupport(QString galleryDir) : galleryDir_(std::move(galleryDir)) {
    QDir().mkpath(galleryDir_);
  }
  Q_INVOKABLE QString makeTempDir() {
    auto dir = std::make_unique<QTemporaryDir>();
    QString path = dir->path();
    dirs_.push_back(std::move(dir));
    return path;
  }
  // How many glyphs of `text` in `font` no installed font draws (fallback fonts
  // included): each shows as a missing-glyph box.
  Q_INVOKABLE int missingGlyphs(const QString& text, const QFont& font) const {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int missing = 0;
    for (const auto& run : layout.glyphRuns())
      for (auto glyph : run.glyphIndexes()) missing += glyph == 0 ? 1 : 0;
    return missing;
  }
  // What assistive technology reads of `item` (accessibility on before the item exists).
  Q_INVOKABLE static void turnOnAccessibility() { QAccessible::setActive(true); }
  Q_INVOKABLE static QVariantMap accessibleOf(QObject* item) { return zarn::test::accessibleReading(item); }
  // The object names of the visible buttons under `root` that a screen reader reads
  // without a name (a symbol alone says nothing to it). A button's text is its name for
  // the screen reader once accessibility runs from the start, as it does in the program.
  Q_INVOKABLE static QStringList unnamedButtons(QQuickItem* root) {
    QStringList unnamed;
    if (!root) return unnamed;
    const auto visit = [&unnamed](const auto& self, QQuickItem* item) -> void {
      if (!item->isVisible()) return;
      if (item->inherits("QQuickAbstractButton")) {
        auto* accessible = QAccessible::queryAccessibleInterface(item);
        const bool named = (accessible && !accessible->text(QAccessible::Name).trimmed().isEmpty()) ||
                           !item->property("text").toString().trimmed().isEmpty();
        if (!named)
          unnamed << (item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className()) : item->objectName());
      }
      for (auto* child : item->childItems()) self(self, child);
    };
    visit(visit, root);
    return unnamed;
  }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE void setClipboardText(const QString& text) const { QGuiApplication::clipboard()->setText(text); }
  Q_INVOKABLE QString storedLanguagePreference() const {
    return QString::fromStdString(zarn::ZarnLanguage::storedPreferenceCode());
  }
  Q_INVOKABLE void storeLanguagePreference(const QString& code) const {
    zarn::ZarnLanguage::setCurrent(*zarn::ZarnLanguage::fromRawValue(code.toStdString()));
  }
  Q_INVOKABLE void storeFollowSystem() const { zarn::ZarnLanguage::setFollowSystem(); }
  // Sets the stored value as it is, in any letter case.
  Q_INVOKABLE void storeRawLanguagePreference(const QString& raw) const;
  Q_INVOKABLE void setCurrentLanguage(const QString& code) const {
    zarn::ZarnLanguage::setCurrent(*zarn::ZarnLanguage::fromRawValue(code.toStdString()));
  }
  Q_INVOKABLE void setEnv(const QString& name, const QString& value) const {
    ::setenv(name.toUtf8().constData(), value.toUtf8().constData(), 1);
  }
  Q_INVOKABLE void unsetEnv(const QString& name) const { ::unsetenv(name.toUtf8().constData()); }
  // Files for the pickers: a PNG of a colour, or `count` bytes that are no image.
  Q_INVOKABLE bool writePNG(const QString& path, int width, int height, const QColor& colour) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
  }
  Q_INVOKABLE bool writeBytes(const QString& path, int count) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    return file.write(QByteArray(count, 'x')) == count;
  }
  // A sibling's command line in ~/.local/bin, where the kit looks for it; an empty
  // `script` removes it.
  Q_INVOKABLE bool placeSiblingCLI(const QString& name, const QString& script) const {
    const QString path = QDir::homePath() + "/.local/bin/" + name;
    if (script.isEmpty()) return QFile::remove(path);
    QDir().mkpath(QDir::homePath() + "/.local/bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) return false;
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  Q_INVOKABLE void setClipboardImage(int width, int height, const QColor& colour) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QGuiApplication::clipboard()->setImage(image);
  }
  // The feedback receiver of the tests; its base address (empty when it did not start).
  Q_INVOKABLE QString startFeedbackReceiver() {
    if (feedbackPort_ == 0) {
      feedbackDir_ = makeTempDir();
      feedbackReceiver_ = std::make_unique<zarn::test::ServerProcess>(std::vector<std::string>{
          "/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/feedback_server.py"), feedbackDir_.toStdString()});
      QFile info(feedbackDir_ + "/server.json");
      for (int i = 0; i < 1500 && !info.exists(); ++i) QThread::msleep(20);
      if (info.open(QIODevice::ReadOnly)) feedbackPort_ = QJsonDocument::fromJson(info.readAll())["port"].toInt();
    }
    return feedbackPort_ ? QStringLiteral("http://127.0.0.1:%1").arg(feedbackPort_) : QString();
  }
  // What the receiver got last, as its JSON record.
  Q_INVOKABLE QVariantMap lastFeedbackRequest() const {
    QFile file(feedbackDir_ + "/request.json");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
  }
  // The credits gateway of the tests, in process; the account of the views finds it (and
  // a fresh account folder) through the environment.
  Q_INVOKABLE QString startCreditsGateway() {
    if (!gateway_) {
      gateway_ = std::make_unique<zarn::test::FakeCreditsGateway>();
      ::setenv("HALVORN_API_URL", gateway_->baseURL().c_str(), 1);
      ::setenv("HALVORN_ACCOUNT_DIR", makeTempDir().toUtf8().constData(), 1);
      ::setenv("HALVORN_ACCOUNT_PORTAL_URL", gateway_->baseURL().c_str(), 1);
    }
    return QString::fromStdString(gateway_->baseURL());
  }
  // The portal's connect page signs the browser in (see playConnectPortal).
  Q_INVOKABLE void playPortal() {
    if (gateway_) zarn::test::playConnectPortal(*gateway_);
  }
  Q_INVOKABLE bool haveChromium() const { return zarn::test::haveProgram("chromium"); }
  // Headless chromium on `url`; its final page's text arrives in chromiumPage.
  Q_INVOKABLE void openInChromium(const QString& url) {
    chromiumOutput_.clear();
    chromium_ = std::make_unique<QProcess>();
    chromium_->setProcessChannelMode(QProcess::SeparateChannels);
    chromium_->start("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--user-data-dir=" + makeTempDir(), "--dump-dom", url});
  }
  Q_INVOKABLE QString chromiumPage() {
    if (!chromium_) return {};
    chromiumOutput_ += chromium_->readAllStandardOutput();
    return chromium_->state() == QProcess::NotRunning ? QString::fromUtf8(chromiumOutput_) : QString();
  }
  Q_INVOKABLE void answerGateway(const QString& methodAndPath, int status, const QString& body) {
    if (gateway_) gateway_->answer(methodAndPath.toStdString(), status, body.toStdString());
  }
  // Bodies of the requests the gateway got for "METHOD /path", oldest first.
  Q_INVOKABLE QStringList gatewayBodies(const QString& methodAndPath) const {
    QStringList bodies;
    if (!gateway_) return bodies;
    for (const auto& r : gateway_->requests())
      if (QString::fromStdString(r.method + " " + r.path.substr(0, r.path.find('?'))) == methodAndPath)
        bodies << QString::fromStdString(r.body);
    return bodies;
  }
  // One chat request through the kit's AI client to the gateway of the tests, as an app
  // would send it; the answer's text, or the error's.
  Q_INVOKABLE QString chatThroughAIClient() {
    if (!gateway_) return {};
    auto link = std::make_shared<zarn::ZarnAIAccountLink>();
    link->savedToken = []() -> zarn::Task<std::optional<std::string>> { co_return std::string("tok-123"); };
    link->gatewayURL = [base = gateway_->baseURL()] { return base; };
    link->applyLiveBalance = [](std::optional<double> usd, std::optional<double> credits) {
      zarn::ZarnCreditsGateway::reportLiveBalance(usd, credits);
    };
    zarn::ZarnAIClient client(nullptr, link);
    const auto config = zarn::ZarnAIConfig::make(zarn::ZarnAIProvider::halvornCredits,
                                                 gateway_->baseURL() + "/v1/ai/chat/completions", "halvorn-auto");
    try {
      return QString::fromStdString(zarn::test::runAwaitable(client.complete("s", "u", config, std::nullopt)));
    } catch (const std::exception& error) {
      return QString::fromUtf8(error.what());
    }
  }
  // The Ollama and LM Studio stand-ins of the AI tests: "http://127.0.0.1:PORT".
  Q_INVOKABLE QString startAIServers() {
    if (aiPort_ == 0) {
      aiDir_ = makeTempDir();
      aiServers_ = std::make_unique<zarn::test::ServerProcess>(std::vector<std::string>{
          "/usr/bin/python3", ::zarn::test::sourcePath("/tests/support/peers/ai_servers.py"), aiDir_.toStdString()});
      QFile info(aiDir_ + "/server.json");
      for (int i = 0; i < 1500 && !info.exists(); ++i) QThread::msleep(20);
      if (info.open(QIODevice::ReadOnly)) aiPort_ = QJsonDocument::fromJson(info.readAll())["port"].toInt();
    }
    return aiPort_ ? QStringLiteral("http://127.0.0.1:%1").arg(aiPort_) : QString();
  }
  // nginx serving the built-in catalogue under `version` as /models.json; the views'
  // catalogues find it through HALVORN_AI_MODELS_URL. Called again, it serves the new version.
  Q_INVOKABLE QString serveCatalog(const QString& version) {
    if (!catalogNginx_) {
      catalogRoot_ = makeTempDir();
      catalogNginx_ = std::make_unique<zarn::test::NginxServer>(catalogRoot_.toStdString(),
                                                                "default_type application/json;\n");
      ::setenv("HALVORN_AI_MODELS_URL", (catalogNginx_->baseURL() + "/models.json").c_str(), 1);
    }
    auto document = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                std::string(zarn::ZarnAIModelRegistry::bundledCatalogText())))
                        .object();
    document["catalogVersion"] = version;
    QFile file(catalogRoot_ + "/models.json");
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QJsonDocument(document).toJson());
    return QString::fromStdString(catalogNginx_->baseURL() + "/models.json");
  }
  Q_INVOKABLE void clearOpenedUrls() {
    openedUrls_.clear();
    emit openedUrlsChanged();
  }

 public slots:
  void openUrl(const QUrl& url) {
    openedUrls_ << url.toString(QUrl::FullyEncoded);
    emit openedUrlsChanged();
  }
  // Quick Test's hooks.
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->rootContext()->setContextProperty("testSupport", this);
    // Qt Test's own message handler takes over while a suite runs, so the engine's
    // warnings are counted at their source.
    connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) {
        ++qmlWarnings;
        std::fprintf(stderr, "QML WARNING (fails the run): %s\n", qPrintable(warning.toString()));
      }
    });
  }

 signals:
  void openedUrlsChanged();

 private:
  QString galleryDir_;
  QStringList openedUrls_;
  std::vector<std::unique_ptr<QTemporaryDir>> dirs_;
  QString feedbackDir_;
  int feedbackPort_ = 0;
  std::unique_ptr<zarn::test::ServerProcess> feedbackReceiver_;
  std::unique_ptr<zarn::test::ServerProcess> aiServers_;
  QString aiDir_;
  int aiPort_ = 0;
  std::unique_ptr<zarn::test::NginxServer> catalogNginx_;
  QString catalogRoot_;
  std::unique_ptr<zarn::test::FakeCreditsGateway> gateway_;
  std::unique_ptr<QProcess> chromium_;
  QByteArray chromiumOutput_;
};

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/UserDefaults.h"

void KitUITestSupport::storeRawLanguagePreference(const QString& raw) const {
  zarn::ZarnUserDefaults::standard().set(zarn::ZarnLanguage::defaultsKey, raw.toStdString());
}

int main(int argc, char** argv) {
  // Mesa unloads its driver (and LLVM under it) before the leak check runs, leaving
  // its process-lifetime allocations without a module name to suppress them by.
  dlopen(ZARN_SWRAST_DRI, RTLD_NOW | RTLD_NODELETE);
  zarn::test::TempHome home;
  // The system's preferred language, fixed for the suites.
  ::setenv("LANGUAGE", "de_DE", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  previousHandler = qInstallMessageHandler(handler);
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  KitUITestSupport support(QString::fromUtf8(gallery && *gallery ? gallery : ZARN_GALLERY_DEFAULT));
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, &support, "openUrl");
  int status = quick_test_main_with_setup(argc, argv, "ZarnKitUI", nullptr, &support);
  for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  if (qmlWarnings > 0) {
    std::fprintf(stderr, "%d QML warning(s) during the run\n", int(qmlWarnings));
    return status ? status : 1;
  }
  return status;
}

#include "QuickTestMain.moc"
