// Text changes of the soft keyboard's field as keys and texts for the peer.
#include <QTest>

#include "session/soft_keyboard.h"

using namespace kestrune;

// Feeds whole field contents to SoftKeyboardInput, which works out what was typed by comparing
// each with the text before it. The callbacks log keys and texts in one list, so their order is
// checked as well. init() opens the keyboard for every row, making the placeholder from initText()
// the starting text.
class TestSoftKeyboard : public QObject {
  Q_OBJECT
  QStringList sent_;
  QString field_;
  int focused_ = 0;
  std::unique_ptr<SoftKeyboardInput> kb_;

 private slots:
  void init() {
    sent_.clear();
    focused_ = 0;
    SoftKeyboardInput::Env env;
    env.inputKey = [this](const QString& k) { sent_ << "key:" + k; };
    env.inputString = [this](const QString& t) { sent_ << "text:" + t; };
    env.setFieldText = [this](const QString& t) { field_ = t; };
    env.focusField = [this] { ++focused_; };
    kb_ = std::make_unique<SoftKeyboardInput>(env);
    kb_->openKeyboard();
  }

  void changes_data() {
    const QString p = SoftKeyboardInput::initText();
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a") << QStringList{p + "a"} << QStringList{"key:a"};
    QTest::newRow("line feed") << QStringList{p + "\n"} << QStringList{"key:VK_RETURN"};
    QTest::newRow("blank") << QStringList{p + " "} << QStringList{"key:VK_SPACE"};
    // The placeholder is 1024 characters long, so this removes five, yet one backspace is sent
    // however many went at once.
    QTest::newRow("five deleted at once") << QStringList{p.left(1019)} << QStringList{"key:VK_BACK"};
    QTest::newRow("paste") << QStringList{p + "hello"} << QStringList{"text:hello"};
    // Each text is compared with the previous one: x is a single character and goes as a key, then
    // the two added characters go as one text.
    QTest::newRow("two added") << QStringList{p + "x", p + "xab"} << QStringList{"key:x", "text:ab"};
    QTest::newRow("placeholder replaced") << QStringList{"x"} << QStringList{"key:x"};
    QTest::newRow("same length") << QStringList{p.left(1023) + "2"} << QStringList{};
  }
  void changes() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, expected);
    for (const auto& t : texts) kb_->handleSoftKeyboardInput(t);
    QCOMPARE(sent_, expected);
  }

  void completedPairResetsTheField() {
    const QString p = SoftKeyboardInput::initText();
    kb_->handleSoftKeyboardInput(p + "f");
    // Forgets what opening the keyboard may have recorded, so the checks below see only the reset.
    field_.clear();
    focused_ = 0;
    kb_->handleSoftKeyboardInput(p + "f()");
    QCOMPARE(sent_, QStringList({"key:f", "text:()"}));
    QCOMPARE(field_, p);
    QCOMPARE(kb_->lastText(), p);
    QVERIFY(!kb_->showEdit());
    // Focus returns later from the event loop; until then the edit stays hidden.
    QTRY_COMPARE_WITH_TIMEOUT(focused_, 1, 60000);
    QVERIFY(kb_->showEdit());
    // The field was reset, so the comparison starts from the bare placeholder again and the
    // earlier f plays no part.
    kb_->handleSoftKeyboardInput(p + QString::fromUtf16(u"\u300A\u300B"));  // another completed pair
    QCOMPARE(sent_.last(), QString::fromUtf16(u"text:\u300A\u300B"));
  }
};

QTEST_MAIN(TestSoftKeyboard)
#include "tst_soft_keyboard.moc"
