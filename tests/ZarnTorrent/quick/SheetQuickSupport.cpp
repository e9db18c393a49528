#include "tests/ZarnTorrent/quick/SheetQuickSupport.h"

#include <QDir>
#include <QtQml/qqml.h>

#include <fstream>

#include "ZarnTorrent/ViewModel/FedEngineClient.h"
#include "ZarnTorrent/ViewModel/TorrentViewModel.h"
#include "ZarnTorrent/ViewModel/ViewClock.h"
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"

namespace {

void writeFile(const std::filesystem::path& path, std::size_t length, char fill) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes(length, fill);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QUrl urlOf(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

struct SheetQuickSupport::Fed {
  std::unique_ptr<zarn::TorrentViewModel> model;
};

SheetQuickSupport::SheetQuickSupport() : fed_(std::make_unique<Fed>()) {
  zarn::TorrentViewModelServices services;
  services.engine = std::make_shared<zarn::FedEngineClient>();
  services.clock = std::make_shared<zarn::QtViewClock>();
  services.windowVisible = [] { return false; };
  services.observeDataChanges = false;
  services.observeWake = false;
  fed_->model = std::make_unique<zarn::TorrentViewModel>(std::move(services));
  auto settings = fed_->model->settings();
  settings.defaultSaveDirectoryPath = (dir_ / "downloads").string();
  fed_->model->publishSettings(settings);
  const char* gallery = std::getenv("ZARN_GALLERY_DIR");
  galleryDir_ = QString::fromUtf8(gallery && *gallery ? gallery : ZARN_SHEET_GALLERY_DEFAULT);
  QDir().mkpath(galleryDir_);
}

SheetQuickSupport::~SheetQuickSupport() = default;

zarn::TorrentViewModel* SheetQuickSupport::viewModel() const { return fed_->model.get(); }

QUrl SheetQuickSupport::folder() const { return urlOf(dir_.path()); }

QUrl SheetQuickSupport::makeTorrent(const QString& name, const QVariantList& lengths) {
  const auto source = dir_ / name.toStdString();
  std::filesystem::create_directories(source);
  for (int i = 0; i < lengths.size(); ++i)
    writeFile(source / ("file" + std::to_string(i) + ".bin"), static_cast<std::size_t>(lengths[i].toLongLong()), 'q');
  zarn::TorrentCreationOptions options;
  options.sourceURL = source;
  const auto created = zarn::TorrentCreator::createBlocking(options);
  const auto path = dir_ / (name.toStdString() + ".torrent");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(created.torrentData.data()),
            static_cast<std::streamsize>(created.torrentData.size()));
  return urlOf(path);
}

QUrl SheetQuickSupport::makeFile(const QString& name, int length) {
  const auto path = dir_ / name.toStdString();
  writeFile(path, static_cast<std::size_t>(length), 'f');
  return urlOf(path);
}

void SheetQuickSupport::registerForQml() {
  // One instance for the run, made when the first suite imports the module.
  qmlRegisterSingletonType<SheetQuickSupport>("ZarnTorrentSheetTest", 1, 0, "SheetTestSupport",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new SheetQuickSupport(); });
}
