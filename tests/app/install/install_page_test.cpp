// The installer page over the stand-in core: the proposal it shows, what "Accept and Install"
// hands to the core, that nothing reacts while installing, and a failed start reported with
// the page usable again.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_wire.h"
#include "install/install_page.h"
#include "standin_control.h"

using namespace kestrune;
using nlohmann::json;

// Drives fresh installer pages over one bridge kept for the whole class, and checks them from
// three sides: the widgets found by object name, the strings the page's callbacks append to
// requests_, and the calls the core has journalled. init() clears the callback record and the
// chooser's answer before a test, but not journal_, so a test that counts calls drops the old
// entries itself. The tests also depend on their order, since an install sent by one can still be
// unanswered when the next begins.
class InstallPageTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  json journal_ = json::array();
  QStringList requests_;
  std::optional<QString> chooserAnswer_;

  // Takes what the core has recorded since the last look, appends it to journal_ and filters the
  // whole list by name. The list has to be kept because the tests poll: a call picked up while
  // looking for one name must still be there when another name is asked for.
  std::vector<json> calls(const std::string& name) {
    char* text = standin_journal_take();
    for (auto& e : json::parse(text)) journal_.push_back(e);
    standin_free(text);
    std::vector<json> out;
    for (const auto& e : journal_)
      if (e["call"] == name) out.push_back(e);
    return out;
  }
  // The callbacks capture this fixture, so a page must not outlive it; the tests hold theirs in a
  // local unique_ptr. The page is shown because Qt reports a child as visible only while its
  // ancestors are.
  std::unique_ptr<InstallPageBody> page() {
    InstallEnv env;
    env.core = bridge_.get();
    // Keys come back untranslated, so the label checks compare with the keys themselves, braces
    // included.
    env.translate = [](const QString& k) { return k; };
    env.chooseFolder = [this](const QString& start) {
      requests_ << "choose " + start;
      // The answer is read when the chooser is called, so a test sets chooserAnswer_ before it
      // clicks. An empty optional is a chooser that gave no folder.
      return Future<std::optional<QString>>::ready(chooserAnswer_);
    };
    env.requestClose = [this] { requests_ << "close"; };
    env.openUrl = [this](const QUrl& u) { requests_ << "open " + u.toString(); };
    env.agreementUrl = QUrl("https://kestrune.example/eula");
    auto p = std::make_unique<InstallPageBody>(env);
    p->resize(800, 600);
    p->show();
    return p;
  }
  static QList<QCheckBox*> boxes(QWidget* p) { return p->findChildren<QCheckBox*>("krInstallOptionBox"); }
  static QPushButton* named(QWidget* p, const char* name) { return p->findChild<QPushButton*>(name); }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }
  void init() {
    requests_.clear();
    chooserAnswer_.reset();
  }

  // KR_STANDIN_INSTALL_OPTIONS of this test: start menu "0", desktop "no", no printer key.
  void proposalShown() {
    auto p = page();
    QCOMPARE(p->pathField()->text(), QString("/opt/Kestrune Test"));
    QVERIFY(p->pathField()->isReadOnly());
    const auto b = boxes(p.get());
    QCOMPARE(b.size(), 3);
    // Set against the scripted words, "0" turns its box off, while "no" and a missing key both
    // leave theirs ticked.
    QVERIFY(!b[0]->isChecked());
    QVERIFY(b[1]->isChecked());
    QVERIFY(b[2]->isChecked());
    QStringList labels;
    for (auto* l : p->findChildren<QLabel*>("krInstallOptionLabel")) labels << l->text();
    QCOMPARE(labels, (QStringList{"Create start menu shortcuts", "Create desktop icon", "Install {Kestrune} Printer"}));
    QVERIFY(named(p.get(), "krRunWithoutInstall"));
    // The bar already exists before an installation and is merely hidden, so the check is for
    // visibility, not for presence.
    QVERIFY(!p->findChild<QProgressBar*>("krInstallProgress")->isVisible());
    named(p.get(), "krAgreementLink")->click();
    QCOMPARE(requests_, QStringList{"open https://kestrune.example/eula"});
  }

  void optionRowsAndPath() {
    auto p = page();
    // A press on the row or on its box flips the option once.
    boxes(p.get())[0]->click();
    QVERIFY(boxes(p.get())[0]->isChecked());
    p->toggleOption(0);
    QVERIFY(!boxes(p.get())[0]->isChecked());
    // A picked folder: the folder, one separator and the application name.
    chooserAnswer_ = QString("/srv/apps/");
    named(p.get(), "krChangePath")->click();
    // The picked folder already ends in a slash, and "/srv/apps/" must give "/srv/apps/Kestrune",
    // not a doubled separator.
    QTRY_COMPARE_WITH_TIMEOUT(p->pathField()->text(), QString("/srv/apps/Kestrune"), 60000);
    QCOMPARE(requests_.first(), QString("choose /opt/Kestrune Test"));
    // Now the chooser gives nothing and the path has to stay. An unchanged field offers nothing to
    // wait for, so the events are run once before the comparison.
    chooserAnswer_.reset();
    named(p.get(), "krChangePath")->click();
    QApplication::processEvents();
    QCOMPARE(p->pathField()->text(), QString("/srv/apps/Kestrune"));
    named(p.get(), "krInstallCancel")->click();
    QVERIFY(requests_.contains("close"));
  }

  void installSendsTheChosenWordsAndLocksThePage() {
    auto p = page();
    // Moves leftovers of earlier tests out of the core and into journal_, which is then emptied.
    // Emptying journal_ alone would let them return with the next take and spoil the count of 1
    // below.
    calls("install_install_me");
    journal_ = json::array();
    named(p.get(), "krInstallAccept")->click();
    QVERIFY(p->installing());
    QVERIFY(p->findChild<QProgressBar*>("krInstallProgress")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(int(calls("install_install_me").size()), 1, 60000);
    // Start menu is off, so the two ticked options supply the words. Each word has a space before
    // it, which makes the leading space part of the expected text.
    QVERIFY2((calls("install_install_me")[0]["args"]) == (json::array({" desktopicon printer", "/opt/Kestrune Test"})), (calls("install_install_me")[0]["args"]).dump().c_str());
    // Nothing answers any more.
    boxes(p.get())[1]->click();
    // This call does not pass through a widget that could be disabled, so the page itself has to
    // refuse it while installing.
    p->toggleOption(2);
    named(p.get(), "krChangePath")->click();
    named(p.get(), "krInstallCancel")->click();
    named(p.get(), "krRunWithoutInstall")->click();
    QVERIFY(boxes(p.get())[1]->isChecked());
    QVERIFY(boxes(p.get())[2]->isChecked());
    QVERIFY(requests_.isEmpty());
    QVERIFY(calls("install_run_without_install").empty());
    QVERIFY(!named(p.get(), "krInstallAccept")->isEnabled());
    // The lock must hold beyond the moment of the click, so queued work gets 50 ms to run first.
    QTest::qWait(50);
    QVERIFY(!p->buttonsEnabled());
  }

  void allOffSendsNothing() {
    auto p = page();
    p->toggleOption(1);
    p->toggleOption(2);
    journal_ = json::array();
    // No call is named "x"; this is done for its side effect of draining the core's journal, so
    // that the reset after it discards everything recorded so far.
    calls("x");
    journal_ = json::array();
    named(p.get(), "krInstallAccept")->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(calls("install_install_me").size()), 1, 60000);
    // The install call still goes out with nothing ticked. Its options are then an empty string,
    // without even the leading space.
    QVERIFY2((calls("install_install_me")[0]["args"][0]) == (json("")), (calls("install_install_me")[0]["args"][0]).dump().c_str());
  }

  void failedInstallIsReportedAndThePageComesBack() {
    // The core answers in order: once this is back, the earlier tests' installs are too, and
    // the scripted refusal goes to this one.
    auto earlier = bridge_->mainGetAppName();
    QTRY_VERIFY_WITH_TIMEOUT(earlier.isReady(), 60000);
    QCOMPARE(standin_queue_answer("install_install_me", R"({"error":["install","Access denied",null]})"), 0);
    auto p = page();
    named(p.get(), "krInstallAccept")->click();
    auto* error = p->findChild<QLabel*>("krInstallError");
    QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 60000);
    // Of the three elements in the scripted error only the second reaches the user, behind
    // "Failed: ".
    QCOMPARE(error->text(), QString("Failed: Access denied"));
    QVERIFY(p->buttonsEnabled());
    QVERIFY(!p->installing());
    QVERIFY(named(p.get(), "krInstallAccept")->isEnabled());
    QVERIFY(boxes(p.get())[1]->isEnabled());
    // And a second try goes.
    named(p.get(), "krInstallAccept")->click();
    QVERIFY(!p->buttonsEnabled());
  }

  void runWithoutInstallHidden() {
    // The answer has to be in place before the page is built, as the button is looked up right
    // afterwards without a wait. With "true" the button is missing altogether, not hidden.
    QCOMPARE(standin_set_answer("install_show_run_without_install", "true"), 0);
    auto p = page();
    QVERIFY(!named(p.get(), "krRunWithoutInstall"));
    standin_clear_answer("install_show_run_without_install");
    // The first page does not gain the button later; a new one is built without the scripted
    // answer, and the old one is destroyed by the assignment.
    p = page();
    journal_ = json::array();
    named(p.get(), "krRunWithoutInstall")->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(calls("install_run_without_install").size()), 1, 60000);
  }
};

QTEST_MAIN(InstallPageTest)
#include "install_page_test.moc"
