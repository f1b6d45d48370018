// Every text key the App hands to translation has an English text in the stand-in's
// dictionary: the keys written at the translation calls of the sources, and those a remote
// window asks for while its toolbar menus are built; no menu entry shows a raw key.
#include <QtTest>

#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "host_services_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi_model.h"
#include "session/remote_page.h"
#include "session/toolbar/display_menu.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/toolbar_items.h"
#include "standin_control.h"
#include "app_in_process.h"
#include "text_sweep.h"

using namespace kestrune;
using namespace kestrune::toolbar;

namespace {

QByteArray takeJournal() {
  char* j = standin_journal_take();
  QByteArray out(j);
  standin_free(j);
  return out;
}

}  // namespace

class TextKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void identifierKeys_data();
  void identifierKeys();
  void sweepFindsWhatEnglishLacks();
  void everyKeyHasEnglish();
};

void TextKeysTest::identifierKeys_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("identifier");
  QTest::newRow("dashes") << "swap-left-right-mouse" << true;
  QTest::newRow("underscores") << "resolution_original_tip" << true;
  QTest::newRow("mixed case underscore") << "Mac_only" << true;
  QTest::newRow("phrase") << "Transfer file" << false;
  QTest::newRow("one word") << "Terminal" << false;
  QTest::newRow("lower word") << "remember" << false;
  QTest::newRow("phrase with dash") << "Auto-record incoming sessions" << false;
  QTest::newRow("words run together") << "ScrollAuto" << true;
  QTest::newRow("capitalised word") << "Scrollbar" << false;
}

void TextKeysTest::identifierKeys() {
  QFETCH(QString, key);
  QFETCH(bool, identifier);
  QCOMPARE(isIdentifierKey(key), identifier);
}

// The checks themselves: the source scan sees every literal of a call, also behind a
// condition, and a key without English text is reported.
void TextKeysTest::sweepFindsWhatEnglishLacks() {
  const QString text = QStringLiteral(R"x(x = s->translate(on ? "Unpin Toolbar" : "pin_tip_key"), tr(QStringLiteral("A (b)")) + " rest";)x");
  const qsizetype open = text.indexOf(QLatin1String("translate(")) + int(strlen("translate("));
  QCOMPARE(literalsInCall(text, open), (QStringList{"Unpin Toolbar", "pin_tip_key"}));
  const auto english = [](const QString& k) { return k == QLatin1String("known_key") ? QStringLiteral("Known") : k; };
  QCOMPARE(keysWithoutEnglish({"known_key", "missing_key", "A phrase"}, english), QStringList{"missing_key"});
  const QStringList scanned = sourceTextKeys(QStringLiteral(KESTRUNE_SOURCE_DIR "/app"));
  for (const char* k : {"swap-left-right-mouse", "resolution_original_tip", "Transfer file", "Unpin Toolbar"})
    QVERIFY2(scanned.contains(QString::fromLatin1(k)), k);
}

void TextKeysTest::everyKeyHasEnglish() {
  standin_reset();
  HostServicesImpl host;
  AppInstance* app = test::startInstance(host, {"multi_window", "1", R"({"type":1,"id":"123456789"})"});
  QVERIFY(app);
  RemoteToolbar* bar = nullptr;
  QTRY_VERIFY_WITH_TIMEOUT(app->shell() && (bar = app->shell()->findChild<RemoteToolbar*>("remoteToolbar")) &&
                               bar->state()->show(),
                           60000);
  auto* page = qobject_cast<RemotePage*>(bar->parentWidget());
  QVERIFY(page);
  QTRY_VERIFY_WITH_TIMEOUT(page->ffi().ffiModel->pi.isSet, 60000);
  bar->rebuildRow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Every menu of the row, built as it is when it opens; the texts are read at once, as
  // the row may be made again at any turn of the event loop.
  QList<QPair<QString, QString>> shown;
  auto read = [&shown](IconSubmenuButton* button) {
    button->popup()->setObjectName(button->objectName());
    shown << menuTexts(button->popup());
  };
  for (IconSubmenuButton* button : bar->row()->findChildren<IconSubmenuButton*>())
    if (!qobject_cast<DisplayMenu*>(button)) {
      button->rebuild();
      read(button);
    }
  // The display menu fills itself once its values are in.
  bool displayRead = false;
  QTRY_VERIFY_WITH_TIMEOUT([&] {
    QPointer<DisplayMenu> display = bar->row()->findChild<DisplayMenu*>();
    if (!display) return false;
    auto built = display->build();
    if (!QTest::qWaitFor([&] { return !display || built.isReady(); }, 10000) || !display) return false;
    read(display);
    return displayRead = true;
  }(), 60000);
  QVERIFY(displayRead);
  QVERIFY(shown.size() > 20);
  for (const auto& [menu, text] : shown)
    QVERIFY2(!isIdentifierKey(text), qPrintable(QStringLiteral("menu %1 shows the key \"%2\"").arg(menu, text)));

  QStringList keys = journalTextKeys(takeJournal());
  QVERIFY(keys.contains("swap-left-right-mouse"));
  keys << sourceTextKeys(QStringLiteral(KESTRUNE_SOURCE_DIR "/app"));
  PlatformFFI& ffi = app->platformFFI();
  // The privacy-mode kinds come with the keys of their labels.
  for (const auto& kind : nlohmann::json::parse(ffi.bind().mainSupportedPrivacyModeImpls().toStdString()))
    keys << QString::fromStdString(kind[1].get<std::string>());
  keys.removeDuplicates();
  const QStringList missing =
      keysWithoutEnglish(keys, [&ffi](const QString& k) { return ffi.translate(k, QStringLiteral("en")); });
  QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no English text for: ") + missing.join(QStringLiteral(", "))));
}

QTEST_MAIN(TextKeysTest)
#include "tst_text_keys.moc"
