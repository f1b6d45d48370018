// A 64-character password typed key by key into the permanent-password dialog (its rule
// chips and strength bar follow every key), beside a bare QLineEdit whose QLabel shows the
// text after every key. Both paint what changed after each key.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "bench_run.h"
#include "dialog_area.h"
#include "dialogs/security_dialogs.h"

using namespace kestrune;

namespace {

const QString kPassword = QStringLiteral("Kx9#mQ2v!Lr7@pZ4&wT1^bN8*cY3%hF6$jD0(sG5)eU9-aW2+oI7=qM4~tR1?kV8");

void typeAll(QLineEdit* edit) {
  // Without this the second round would append to the first, and the text would no longer equal
  // kPassword when the loop ends.
  edit->clear();
  for (QChar c : kPassword) {
    // The key code is 0 because the line edit inserts the event's text; no key has to be worked
    // out for each symbol.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
    QCoreApplication::sendEvent(edit, &release);
    // Runs the pending repaint now. Left until after the loop, the updates of all 64 keys would
    // merge into fewer paints.
    QCoreApplication::processEvents();
  }
}

struct Dialog : kestrune::test::DialogArea {
  QLineEdit* edit = nullptr;

  // The wait runs the event loop and looks for the field again on each turn, for up to 60 s. On a
  // timeout edit stays null, which is how the caller learns of the failure, so both results can be
  // dropped.
  Dialog() {
    (void)setPasswordDialog(env);
    (void)QTest::qWaitFor([this] { return (edit = area.findChild<QLineEdit*>("krPassword")) != nullptr; }, 60000);
  }
};

void PasswordDialogTyping(benchmark::State& state) {
  Dialog d;
  if (!d.edit) {
    state.SkipWithError("the dialog did not open");
    return;
  }
  // Only the typing is timed; the dialog is opened once, before the loop.
  for (auto _ : state) typeAll(d.edit);
  // The keys reached the dialog and its strength bar followed them.
  auto* strength = d.area.findChild<QLabel*>("krStrengthLabel");
  if (d.edit->text() != kPassword || !strength || strength->text() != QStringLiteral("Strong"))
    state.SkipWithError("the dialog did not follow the keys");
  // Counts keys, not rounds: 10 iterations give 640 items.
  state.SetItemsProcessed(state.iterations() * kPassword.size());
  krbench::outcome("the typed text", krbench::Side::ours, d.edit->text().toStdString());
}

void BareLineEditTyping(benchmark::State& state) {
  QWidget w;
  w.resize(900, 700);
  auto* col = new QVBoxLayout(&w);
  auto* edit = new QLineEdit(&w);
  edit->setEchoMode(QLineEdit::Password);
  auto* label = new QLabel(&w);
  col->addWidget(edit);
  col->addWidget(label);
  QObject::connect(edit, &QLineEdit::textChanged, label, [label](const QString& t) { label->setText(t); });
  w.show();
  QCoreApplication::processEvents();
  for (auto _ : state) typeAll(edit);
  state.SetItemsProcessed(state.iterations() * kPassword.size());
  krbench::outcome("the typed text", krbench::Side::baseline, edit->text().toStdString());
  // A second outcome under the same name: the label must hold the whole text too, which shows that
  // textChanged reached it up to the last key.
  krbench::outcome("the typed text", krbench::Side::baseline, label->text().toStdString());
}

}  // namespace

BENCHMARK(PasswordDialogTyping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareLineEditTyping)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  reporter.ratio("password typing / bare line edit", "PasswordDialogTyping", "BareLineEditTyping", 3.0);
  return krbench::finish(reporter);
}
