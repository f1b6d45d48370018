// kestrune-host: one QApplication, the host services, and one user-interface instance per
// window, the first one started with this program's own arguments.
#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QDebug>
#include <QFont>
#include <QLocalSocket>
#include <QStyleFactory>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>

#include <thread>
#include <utility>
#include <vector>

#include "core_loader.h"
#include "host_services_impl.h"
#include "link_forwarder.h"
#include "kestrune/log_redaction.h"

using namespace kestrune;

namespace {

int startInstance(const HostServicesImpl& services, const QStringList& args) {
  std::vector<QByteArray> bytes;
  for (const QString& a : args) bytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& b : bytes) argv.push_back(b.data());
  argv.push_back(nullptr);
  return kr_app_main(static_cast<const HostServices*>(&services), int(bytes.size()), argv.data());
}

// KR_SHOT_DIR: grab every visible window into <dir>/win-<id>.png KR_SHOT_AFTER_MS after
// start (default 1500), again every KR_SHOT_EVERY_MS when set; KR_SHOT_QUIT=1 ends the
// host after the first round.
void armScreenshots(const HostServicesImpl& services) {
  QString dir = qEnvironmentVariable("KR_SHOT_DIR");
  if (dir.isEmpty()) return;
  bool ok = false;
  int after = qEnvironmentVariableIntValue("KR_SHOT_AFTER_MS", &ok);
  if (!ok) after = 1500;
  int every = qEnvironmentVariableIntValue("KR_SHOT_EVERY_MS", &ok);
  bool quit = qEnvironmentVariable("KR_SHOT_QUIT") == QLatin1String("1");
  auto shoot = [&services, dir, quit] {
    QStringList files = services.captureWindows(dir);
    qInfo().noquote() << "screenshots:" << files.join(QLatin1Char(' '));
    if (quit) QCoreApplication::exit(0);
  };
  QTimer::singleShot(after, qApp, shoot);
  if (ok && every > 0 && !quit) {
    auto* timer = new QTimer(qApp);
    QTimer::singleShot(after, timer, [timer, every, shoot] {
      QObject::connect(timer, &QTimer::timeout, shoot);
      timer->start(every);
    });
  }
}

// KR_CLOSE_AFTER_MS: that long after start, every shown window is closed as its user
// would (newest first), after a log line with its title and frame; for end-to-end runs.
void armClosing(HostServicesImpl& services) {
  bool ok = false;
  int after = qEnvironmentVariableIntValue("KR_CLOSE_AFTER_MS", &ok);
  if (!ok) return;
  QTimer::singleShot(after, qApp, [&services] {
    QList<WindowShell*> shells = services.hub().shells();
    std::reverse(shells.begin(), shells.end());
    for (WindowShell* s : shells) {
      if (!s->isVisible()) continue;
      const QRect g = s->geometry();
      qInfo().noquote() << QStringLiteral("closing window %1: title '%2' frame %3,%4 %5x%6")
                               .arg(s->id())
                               .arg(s->windowTitle())
                               .arg(g.x())
                               .arg(g.y())
                               .arg(g.width())
                               .arg(g.height());
      s->close();
    }
  });
}

// KR_EXIT_AFTER_FIRST_PAINT=1 ends the host once its first window has painted, after the
// line "first paint" on its output (start-up benchmarks time the start to that line).
class FirstPaintExit : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      QTimer::singleShot(0, qApp, [] {
        std::fputs("first paint\n", stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }
};

void armFirstPaintExit(QWidget* window) {
  if (qEnvironmentVariable("KR_EXIT_AFTER_FIRST_PAINT") != QLatin1String("1") || !window) return;
  window->installEventFilter(new FirstPaintExit(window));
}

// Whether a running host takes links already.
bool linksTaken() {
  const QString path = LinkForwarder::socketPath();
  if (path.isEmpty()) return false;
  QLocalSocket probe;
  probe.connectToServer(path);
  return probe.waitForConnected(300);
}

// KR_WIDGET_MAP=<file>: for end-to-end runs, every 300 ms the shown widgets that have a name or a
// text, and the entries of open menus, with their places on the screen, as one JSON array. The
// file is this user's only (0600), and a field that hides what is typed (a password) is written
// without its text.
void armWidgetMap() {
  const QString path = qEnvironmentVariable("KR_WIDGET_MAP");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [path] {
    QJsonArray out;
    auto add = [&out](const QString& name, const QString& cls, const QString& text, const QRect& r, int checked) {
      QJsonObject o{{"name", name}, {"class", cls}, {"text", text}, {"x", r.x()}, {"y", r.y()}, {"w", r.width()},
                    {"h", r.height()}};
      if (checked >= 0) o.insert("checked", checked == 1);
      out.append(o);
    };
    for (QWidget* w : QApplication::allWidgets()) {
      if (!w->isVisible()) continue;
      // Clipped by every parent within its window (a scrolled-out row has no size); opaque
      // children do not hide the page they fill. A popup is a window of its own, not clipped
      // by the button that owns it.
      QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      for (QWidget* p = w->isWindow() ? nullptr : w->parentWidget(); p; p = p->parentWidget()) {
        r &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        if (p->isWindow()) break;
      }
      if (r.isEmpty()) continue;
      QString text;
      int checked = -1;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        text = b->text();
        if (b->isCheckable()) checked = b->isChecked() ? 1 : 0;
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        text = l->text();
      } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->echoMode() == QLineEdit::Normal) text = e->text();
      }
      if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* a : menu->actions()) {
          const QRect g = menu->actionGeometry(a);
          if (g.isEmpty() || !a->isVisible()) continue;
          add(QStringLiteral("menu-entry"), QStringLiteral("QAction"), a->text(),
              QRect(menu->mapToGlobal(g.topLeft()), g.size()), a->isCheckable() ? (a->isChecked() ? 1 : 0) : -1);
        }
      }
      if (w->objectName().isEmpty() && text.isEmpty()) continue;
      add(w->objectName(), QString::fromLatin1(w->metaObject()->className()), text, r, checked);
    }
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
      f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      f.write(QJsonDocument(out).toJson(QJsonDocument::Compact));
      f.commit();
    }
  });
  timer->start(300);
}

// A start-up step on a thread of its own, joined at the latest when main returns (also on
// an early return). std::jthread would do, but GCC 12 reports its stop state as possibly
// uninitialised here.
class StartupStep {
 public:
  template <typename F>
  explicit StartupStep(F&& f) : thread_(std::forward<F>(f)) {}
  StartupStep(const StartupStep&) = delete;
  StartupStep& operator=(const StartupStep&) = delete;
  ~StartupStep() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  // Reading the font configuration takes a while; it runs beside the loading of the core
  // and the application object, and is done before the first window draws its texts.
  StartupStep fonts([] {
    if (auto init = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "FcInit"))) init();
  });
  // Log lines are the plain messages, so their fixed prefixes can be found as they are.
  if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) qputenv("QT_MESSAGE_PATTERN", "%{message}");
  // Loading the core and its libraries runs beside the start of the application object;
  // nothing calls into the core before the first instance starts.
  StartupStep core([] { loadCore(); });

  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(13);
  QApplication::setFont(font);
  // The application ends through the host channel's "terminate", not with its last window.
  app.setQuitOnLastWindowClosed(false);

  HostServicesImpl services;
  services.hub().setInstanceStarter([&services](const QStringList& args) { return startInstance(services, args); });

  QStringList args;
  for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  // A sub-window started directly keeps its launch id.
  int firstId = 0;
  if (args.size() > 2 && args[1] == QLatin1String("multi_window")) {
    bool ok = false;
    int id = args[2].toInt(&ok);
    if (ok && id >= 0) firstId = id;
  }
  // A start with launch options while the application runs hands them over and ends. The
  // installer ("--install" anywhere) and sub-windows always open their own window; so does
  // the connection manager, which takes links itself while no other host does.
  const QStringList launch = args.mid(1);
  const bool cm = !launch.isEmpty() && launch[0] == QLatin1String("--cm");
  const bool ownWindow = cm || launch.contains(QStringLiteral("--install")) ||
                         (!launch.isEmpty() && launch[0] == QLatin1String("multi_window"));
  // KR_LINK_TAKE=1: the core started this host with a link that no main window took; it must
  // not hand the link back to where it came from.
  const bool takeLinks = qEnvironmentVariable("KR_LINK_TAKE") == QLatin1String("1");
  qunsetenv("KR_LINK_TAKE");
  LinkForwarder links;
  if (!ownWindow) {
    if (!launch.isEmpty() && !takeLinks && LinkForwarder::forward(launch)) {
      qInfo().noquote() << QStringLiteral("handed to the running application: ") +
                               redactPasswords(launch).join(QLatin1Char(' '));
      return 0;
    }
    if (links.listen()) services.setLinkSource(&links);
  } else if (cm && !linksTaken() && links.listen()) {
    services.setLinkSource(&links);
  }
  WindowShell* first = services.hub().createFirstWindow(firstId);
  armScreenshots(services);
  armFirstPaintExit(first);
  armClosing(services);
  armWidgetMap();

  fonts.join();
  core.join();
  int rc = startInstance(services, args);
  if (rc != 0) return rc;
  return app.exec();
}
