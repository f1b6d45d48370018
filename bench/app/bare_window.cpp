// The baseline of the host's start-up benchmark: a bare QApplication that shows one empty
// widget, says "first paint" on its output once that is painted, and ends.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_)
      QTimer::singleShot(0, qApp, [] {
        std::fputs("first paint\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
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
