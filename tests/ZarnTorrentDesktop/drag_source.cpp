// A window that drags the file named on its command line as a file URL once pressed, the
// way a file manager does; Debian ships no such program for tests. Prints the action the
// drop target took ("copy", "move", "link" or "ignore"). It stays running: the target
// reads the dropped data from it after the drag ends here.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class DragSource final : public QWidget {
 public:
  explicit DragSource(QUrl url) : url_(std::move(url)) {
    setWindowTitle(QStringLiteral("zarn-drag-source"));
    resize(160, 160);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls({url_});
    drag->setMimeData(data);
    const auto action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    const char* name = action == Qt::CopyAction ? "copy"
                       : action == Qt::MoveAction ? "move"
                       : action == Qt::LinkAction ? "link"
                                                  : "ignore";
    std::printf("%s\n", name);
    std::fflush(stdout);
  }

 private:
  QUrl url_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  DragSource source(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  source.move(0, 0);
  source.show();
  return QApplication::exec();
}
