// The baseline of the host's start-up benchmark: a bare QApplication that shows one empty
// widget and ends at its first paint.
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    painted_ = true;
  }
  bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.resize(720, 480);
  w.show();
  return app.exec();
}
