// The address-book dialogs over a recording model: what they hand to it, when they close, and
// what they show while the model works.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "loaded_waits.h"
#include "common/overlay.h"
#include "dialogs/address_book_dialogs.h"

using namespace kestrune;
using OJson = nlohmann::ordered_json;

namespace {

// Writes each changing call to log as one line of text and returns a future that the test settles
// through the matching promise. A test can so check the request first, then the waiting state,
// then the effect of the answer. The plain fields are settings to change before a dialog is
// opened.
class FakeAb : public AbDialogModel {
 public:
  int books = 2;
  QString current = "Team";
  bool personal = false;
  QStringList tags{"office", "home", "servers"};
  QStringList writable{"My address book", "Team", "Lab"};
  int tab = 0;
  QString note = "old note";
  QStringList log;
  // One list of peers for each addPeersTo() call, in the order of the "add" lines in log.
  QList<QList<OJson>> added;
  // Answers the test completes itself.
  Promise<std::optional<QString>> addAnswer;
  Promise<bool> noteAnswer, passwordAnswer;

  int bookCount() const override { return books; }
  QString currentName() const override { return current; }
  bool currentIsPersonal() const override { return personal; }
  QStringList currentTags() const override { return tags; }
  QColor tagColor(const QString&) const override { return QColor(0x21, 0x96, 0xF3); }
  QStringList addressBooksCanWrite() const override { return writable; }
  // Only the personal book gets a different display name, so a test can tell a label from the name
  // handed to the model.
  QString translatedName(const QString& n) const override { return n == "My address book" ? "[My book]" : n; }
  Future<std::optional<QString>> addPeersTo(QList<OJson> peers, QString book) override {
    log << "add " + book;
    added << peers;
    return addAnswer.future();
  }
  QString getPeerNote(const QString& id) const override { return id == "1" ? note : QString(); }
  Future<bool> changeNote(QString id, QString n) override {
    log << "note " + id + " " + n;
    return noteAnswer.future();
  }
  Future<bool> changeSharedPassword(QString book, QString id, QString pw) override {
    // The parts are joined by single blanks without quotes, so further blanks belong to the value:
    // password " pw " for id 7 becomes "password Team 7  pw ".
    log << "password " + book + " " + id + " " + pw;
    return passwordAnswer.future();
  }
  int peerTabIndex() const override { return tab; }
};

}  // namespace

class AddressBookDialogsTest : public QObject {
  Q_OBJECT
  QWidget area_;
  // Members are destroyed in reverse order: the manager goes before the layer it shows dialogs on,
  // and the layer before the widget it was built over.
  std::unique_ptr<OverlayHost> layer_;
  std::unique_ptr<OverlayDialogManager> dm_;
  std::shared_ptr<FakeAb> ab_;
  QStringList toasts_;
  AbDialogsEnv env_;

  // Searches by the label key, so the result does not depend on the displayed text. Hidden buttons
  // are skipped, and null is a valid outcome that tests use to show a button is absent.
  QPushButton* button(const QString& key) {
    for (auto* b : area_.findChildren<QPushButton*>())
      if (b->property("krLabelKey").toString() == key && b->isVisible()) return b;
    return nullptr;
  }
  bool open() { return !dm_->tags().isEmpty(); }
  // Closed dialogs go at the next turn of the loop; nothing of them is found after this.
  void settle() {
    // processEvents() alone does not reliably carry out deleteLater(), so the pending deletions
    // are sent explicitly first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // Keys go to the focused widget, as from a real keyboard, or to the dialog if nothing has the
  // focus.
  void key(int k) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w ? w : area_.findChild<QWidget*>("krDialog"), Qt::Key(k));
  }
  static AbPeer peer(const QString& id, const QString& password = {}) {
    // The JSON carries a hash and a password so that the add test can show they are stripped, and
    // an alias that must survive.
    return AbPeer{id, password, OJson{{"id", id.toStdString()}, {"hash", "h"}, {"password", "p"}, {"alias", "a"}}};
  }

 private slots:
  void init() {
    area_.resize(800, 600);
    area_.show();
    layer_ = std::make_unique<OverlayHost>(&area_);
    DialogEnv de;
    de.navigatorOverlay = [this] { return layer_.get(); };
    dm_ = std::make_unique<OverlayDialogManager>(de);
    ab_ = std::make_shared<FakeAb>();
    toasts_.clear();
    // This is a raw pointer to the manager, so it must be set again for each test, after dm_ has
    // been replaced.
    env_.dialogs.dm = dm_.get();
    // The error flag is folded into the recorded text, so one list comparison checks both.
    env_.dialogs.toast = [this](const QString& t, bool error) { toasts_ << (error ? "error: " : "") + t; };
    env_.model = ab_;
  }
  void cleanup() {
    // Some tests, such as addDialogStaysOnAnError(), end with a dialog open; it is dismissed while
    // the manager and the model still exist.
    dm_->dismissAll();
    QApplication::processEvents();
  }

  void addToTheOnlyPersonalBookShowsNothing() {
    // With a single book that is also the personal one there is nothing to choose, so the peers go
    // to it at once. The model gets the real name, not the translated one.
    ab_->books = 1;
    ab_->personal = true;
    ab_->current = "My address book";
    auto done = addPeersToAbDialog(env_, {peer("1"), peer("2")});
    QVERIFY(!open());
    QCOMPARE(ab_->log, QStringList{"add My address book"});
    // The secrets never go along.
    for (const OJson& j : ab_->added[0]) {
      QVERIFY(!j.contains("password") && !j.contains("hash"));
      QVERIFY(j.contains("alias"));
    }
    // An empty optional means success; a string would be the error text.
    ab_->addAnswer.resolve(std::nullopt);
    QTRY_VERIFY(done.isReady());
    QCOMPARE(toasts_, QStringList{"Successful"});
  }

  void addFromTheAddressBookTabNeverOffersTheCurrentBook() {
    // With this tab index the current book, "Team", is left out of the choice. When it is also the
    // only writable one nothing remains, so no dialog opens and the model is not called.
    ab_->tab = 3;
    ab_->writable = {"Team"};
    (void)addPeersToAbDialog(env_, {peer("1")});
    QVERIFY(!open());
    QVERIFY(ab_->log.isEmpty());
    ab_->writable = {"My address book", "Team", "Lab"};
    (void)addPeersToAbDialog(env_, {peer("1")});
    auto* picker = area_.findChild<QComboBox*>("krAbPicker");
    QVERIFY(picker);
    QStringList labels;
    for (int i = 0; i < picker->count(); ++i) labels << picker->itemText(i);
    // Three writable books less the current one leave two, and the personal one appears under its
    // translated name.
    QCOMPARE(labels, (QStringList{"[My book]", "Lab"}));
    // The current one is not offered: the first choice is selected.
    QCOMPARE(picker->currentText(), QString("[My book]"));
  }

  void addDialogStaysOnAnError() {
    (void)addPeersToAbDialog(env_, {peer("1")});
    auto* picker = area_.findChild<QComboBox*>("krAbPicker");
    QCOMPARE(picker->currentText(), QString("Team"));
    // A text that names no book: refused, untranslated.
    picker->setEditText("Tea");
    button("OK")->click();
    QCOMPARE(toasts_, QStringList{"error: illegal address book name: Tea"});
    QVERIFY(ab_->log.isEmpty());
    picker->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // it is emitted by hand. Index 2 is "Lab".
    emit picker->activated(2);
    button("OK")->click();
    QCOMPARE(ab_->log, QStringList{"add Lab"});
    QVERIFY(area_.findChild<QProgressBar*>("krLinearProgress")->isVisible());
    // An answer with text is a failure: the text is shown as it is, the progress bar goes, and the
    // dialog stays open for another try.
    ab_->addAnswer.resolve(QString("no such addressbook: Lab"));
    QTRY_COMPARE(toasts_.last(), QString("error: no such addressbook: Lab"));
    QVERIFY(open());
    QVERIFY(!area_.findChild<QProgressBar*>("krLinearProgress")->isVisible());
  }

  void editTags() {
    QStringList submitted;
    Promise<void> answer;
    auto done = editAbTagDialog(env_, {"home"}, [&](QStringList s) {
      submitted = s;
      return answer.future();
    });
    const auto chips = area_.findChildren<AddressBookTag*>();
    QCOMPARE(chips.size(), 3);
    // Chips follow the order of the book's tags: office, home, servers. Only "home" was passed in
    // as selected.
    QVERIFY(!chips[0]->isSelected() && chips[1]->isSelected());
    QTest::mouseClick(chips[0], Qt::LeftButton);
    QTest::mouseClick(chips[1], Qt::LeftButton);
    QTest::mouseClick(chips[2], Qt::LeftButton);
    QVERIFY(chips[0]->isSelected() && !chips[1]->isSelected() && chips[2]->isSelected());
    button("OK")->click();
    // Each click toggles its chip, turning off, on, off into on, off, on, which leaves the first
    // and third tags.
    QCOMPARE(submitted, (QStringList{"office", "servers"}));
    QVERIFY(area_.findChild<QProgressBar*>("krLinearProgress")->isVisible());
    // The dialog is not done until the future returned by the callback completes.
    QVERIFY(!done.isReady());
    answer.resolve();
    QTRY_VERIFY(done.isReady());
  }

  void editNote() {
    auto done = editAbPeerNoteDialog(env_, "1");
    auto* field = area_.findChild<QPlainTextEdit*>("krAbNote");
    QCOMPARE(field->toPlainText(), QString("old note"));
    field->setPlainText(QString(300, 'n'));
    // setPlainText() leaves the cursor at the start, so it is moved to type at the end. The note
    // is full at 300 characters and the extra key is dropped.
    field->moveCursor(QTextCursor::End);
    QTest::keyClick(field, Qt::Key_X);
    QCOMPARE(field->toPlainText(), QString(300, 'n'));
    field->setPlainText("  as typed  ");
    button("OK")->click();
    // The note keeps its outer blanks, unlike the name in rename(), which is trimmed.
    QCOMPARE(ab_->log, QStringList{"note 1   as typed  "});
    // Closed whatever the model answers.
    ab_->noteAnswer.resolve(false);
    QTRY_VERIFY(done.isReady());
    QVERIFY(!open());
  }

  void sharedPasswordSetAndRemove() {
    auto done = setSharedAbPasswordDialog(env_, "Team", peer("7"));
    QVERIFY(!button("Remove"));
    QCOMPARE(area_.findChild<QLabel*>("krDialogTitle")->text(), QString("Set shared password"));
    QVERIFY(!button("OK")->isEnabled());
    auto* edit = area_.findChild<QLineEdit*>("krSharedPasswordEdit");
    edit->setFocus();
    // Return has to follow the same rule as the OK button: an empty field submits nothing.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(ab_->log.isEmpty());
    QTest::keyClicks(edit, " pw ");
    QVERIFY(button("OK")->isEnabled());
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(ab_->log, QStringList{"password Team 7  pw "});
    ab_->passwordAnswer.resolve(true);
    QTRY_VERIFY(done.isReady());
    QCOMPARE(toasts_, QStringList{"Successful"});
    // Without this, findChild() could return the title of the first dialog instead of that of the
    // second.
    settle();

    // The first promise already holds its answer, so the second dialog needs a fresh one to wait
    // on.
    ab_->passwordAnswer = Promise<bool>();
    ab_->log.clear();
    toasts_.clear();
    // A peer that already has a password gets another title and the Remove button.
    done = setSharedAbPasswordDialog(env_, "Team", peer("7", "set"));
    QCOMPARE(area_.findChild<QLabel*>("krDialogTitle")->text(), QString("Change Password"));
    button("Remove")->click();
    // Removing is sent as an empty password, hence the blank at the end of the line.
    QCOMPARE(ab_->log, QStringList{"password Team 7 "});
    ab_->passwordAnswer.resolve(false);
    QTRY_VERIFY(done.isReady());
    // A false answer still completes the dialog, but without the success toast.
    QVERIFY(toasts_.isEmpty());
  }

  void rename() {
    QStringList names;
    int cancels = 0;
    auto done = renameDialog(env_, "Office", [&](QString n) { names << n; });
    area_.findChild<QLineEdit*>("krRenameField")->setText("  Office ");
    button("OK")->click();
    QTRY_VERIFY(done.isReady());
    // The name is trimmed, and it is reported even though it then equals the old one.
    QCOMPARE(names, QStringList{"Office"});
    settle();

    // The check returns an error text to refuse a name, or nothing to accept it.
    auto taken = [](const QString& n) -> std::optional<QString> {
      return n == "home" ? std::optional<QString>("Tag already exists") : std::nullopt;
    };
    done = renameDialog(env_, "office", [&](QString n) { names << n; }, taken, [&] { ++cancels; });
    area_.findChild<QLineEdit*>("krRenameField")->setText("home");
    button("OK")->click();
    QVERIFY(open());
    // The one entry is from the first dialog; the refused name never reached the callback.
    QCOMPARE(names.size(), 1);
    QCOMPARE(area_.findChild<QLabel*>("krFieldError")->text(), QString("Tag already exists"));
    key(Qt::Key_Escape);
    QTRY_VERIFY(done.isReady());
    // Escape counts as cancelling: the cancel callback runs once and the future still completes.
    QCOMPARE(cancels, 1);
  }

  void deleteConfirm() {
    Promise<void> answer;
    const QString title = "Delete \"" + QString(200, 'w') + "\"?";
    auto done = deleteConfirmDialog(env_, [&] { return answer.future(); }, title);
    auto* label = area_.findChild<QLabel*>("krDialogTitle");
    // U+2026 is the ellipsis. The title is 8 + 200 + 2 = 210 characters long and must be
    // shortened, not broken into lines.
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(!label->text().contains('\n'));
    button("OK")->click();
    // The click only starts the deletion; the dialog waits for the callback's future.
    QVERIFY(!done.isReady());
    answer.resolve();
    QTRY_VERIFY(done.isReady());
  }
};

QTEST_MAIN(AddressBookDialogsTest)
#include "address_book_dialogs_test.moc"
