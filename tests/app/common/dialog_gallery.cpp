// Shows one named dialog or message box per run, for screenshots:
//   dialog_gallery --case connection-error [--dark] [--pseudo] --shot a.png[@ms] [--shot b.png@ms] ...
// Each shot is taken that many milliseconds after the case was shown (default 300); the
// program ends after the last one. --list prints the case names.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "gallery_cases.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser p;
  p.addOption({"case", "case name", "name"});
  p.addOption({"dark", "dark theme"});
  p.addOption({"pseudo", "wrap every translated text as [[...]]"});
  p.addOption({"shot", "file.png[@ms]", "shot"});
  p.addOption({"list", "list the cases"});
  p.process(app);
  if (p.isSet("list")) {
    for (const QString& n : gallery::caseNames()) std::printf("%s\n", qPrintable(n));
    return 0;
  }
  kestrune::TranslateFn tr = [](const QString& k) { return k; };
  if (p.isSet("pseudo")) tr = [](const QString& k) { return QStringLiteral("[[") + k + QStringLiteral("]]"); };
  gallery::Window w(p.isSet("dark"), tr);
  w.root->show();
  if (!gallery::showCase(w, p.value("case"))) {
    std::fprintf(stderr, "unknown case '%s'\n", qPrintable(p.value("case")));
    return 2;
  }
  // The run ends once the last shot is taken: a quit timer of its own could overtake it (Qt
  // lets coarse timers slip by up to 5%).
  const QStringList shots = p.values("shot");
  int left = int(shots.size());
  for (const QString& shot : shots) {
    const int at = shot.lastIndexOf('@');
    const QString file = at < 0 ? shot : shot.left(at);
    const int ms = at < 0 ? 300 : shot.mid(at + 1).toInt();
    QTimer::singleShot(ms, Qt::PreciseTimer, w.root.get(), [&w, &left, file] {
      if (!w.root->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      std::printf("%s\n", qPrintable(file));
      std::fflush(stdout);
      if (--left == 0) QCoreApplication::quit();
    });
  }
  return app.exec();
}
