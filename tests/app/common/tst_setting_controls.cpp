// Setting controls and small desktop controls: the quality and frame-rate sliders over the
// user-default options of a running instance (the stand-in core in this process, one option
// locked by the deployment), the trackpad-speed field, type-to-search on a fake clock and
// the keyboard-layout choice the core stores.
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include "loaded_waits.h"
#include "common/desktop_controls.h"
#include "common/dialog_manager.h"
#include "common/setting_controls.h"
#include "host_services_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "runtime/task.h"
#include "standin_services.h"
#include "windows/instance_env.h"

using namespace kestrune;

namespace {

// Counts the writes of exactly this key and value, in this order of arguments. The journal can
// already hold equal writes from earlier, so a caller takes the count beforehand and compares the
// difference.
int userDefaultWrites(const std::string& key, const std::string& value) {
  int n = 0;
  for (const auto& e : test::standinJournal())
    if (e["call"] == "main_set_user_default_option" && e["args"] == nlohmann::json::array({key, value})) ++n;
  return n;
}

}  // namespace

// initTestCase starts one instance for all tests, so options stored by one test are still there in
// the next. A test that depends on an option therefore stores it first.
class TestSettingControls : public QObject {
  Q_OBJECT
  HostServicesImpl* host_ = nullptr;
  AppInstance* app_ = nullptr;

  // Waits until the core has answered, so that a widget built afterwards reads the new value.
  void store(const char* key, const char* value) {
    auto f = app_->platformFFI().bind().mainSetUserDefaultOption(key, value);
    QTRY_VERIFY_WITH_TIMEOUT(f.isReady(), 60000);
  }

 private slots:
  void initTestCase() {
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    qputenv("KR_STANDIN_FIXED", "custom-fps,whitelist");
    standin_reset();
    host_ = new HostServicesImpl;
    host_->hub().createFirstWindow(0);
    // argv points into this buffer, so it has to stay alive during kr_app_main, and it is a
    // QByteArray because argv needs writable characters.
    QByteArray prog("kestrune-host");
    char* argv[] = {prog.data()};
    QCOMPARE(kr_app_main(static_cast<const HostServices*>(host_), 1, argv), 0);
    app_ = AppInstance::all().last();
    // kr_app_main returns before the instance is usable. The tests reach the core through
    // platformFFI, so they must wait for the binding as well as the overlay.
    QTRY_VERIFY_WITH_TIMEOUT(app_->overlay && app_->platformFFI().isBound(), 60000);
  }

  // 150 needs "More"; clearing it brings the quality to 100, stored once a second later.
  void qualityAboveOneHundred() {
    store("custom_image_quality", "150.0");
    store("custom-fps", "45.0");
    std::unique_ptr<CustomImageQualityWidget> w(customImageQualitySetting(*app_));
    QVERIFY(w->moreChecked());
    QCOMPARE(w->quality(), 150.0);
    // With "More" a step is worth 10, so the last position stands for 10 + 199 * 10 = 2000.
    QCOMPARE(w->qualitySlider()->maximum(), 199);
    QCOMPARE(w->qualitySlider()->value(), 14);  // 10 + 14 steps of 10
    QCOMPARE(w->fps(), 45.0);
    QVERIFY(w->qualitySlider()->isEnabled());
    // Locked by the deployment: shown, but it cannot move.
    QVERIFY(w->fpsSlider()->isVisibleTo(w.get()) || !w->isVisible());
    QVERIFY(!w->fpsSlider()->isEnabled());

    const int before = userDefaultWrites("custom_image_quality", "100.0");
    w->moreBox()->click();
    QVERIFY(!w->moreChecked());
    QCOMPARE(w->quality(), 100.0);
    // Without "More" a step is worth 5, so the last position is 10 + 18 * 5 = 100. The range and
    // the position have to change together, or the same position would mean another quality.
    QCOMPARE(w->qualitySlider()->maximum(), 18);
    QCOMPARE(w->qualitySlider()->value(), 18);
    // The click only marks the change as pending. QTRY_VERIFY keeps the event loop running so the
    // delayed store can fire, and the write is awaited separately because it may reach the journal
    // after the pending mark is gone.
    QVERIFY(w->isPending());
    QCOMPARE(userDefaultWrites("custom_image_quality", "100.0"), before);  // not at once
    QTRY_VERIFY(!w->isPending());
    QTRY_COMPARE(userDefaultWrites("custom_image_quality", "100.0"), before + 1);
    QCOMPARE(app_->platformFFI().bind().mainGetUserDefaultOption("custom_image_quality"), QString("100.0"));
  }

  // A value outside the range is replaced by the default, not moved to the nearest limit: 5000
  // lies above the 2000 that "More" allows and gives 50, and 5 lies below 10 and gives 50 too.
  // Whole numbers without a decimal point are read normally.
  void outOfRangeAndUnreadableStartAtTheDefaults_data() {
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<double>("q");
    QTest::addColumn<double>("f");
    QTest::addColumn<bool>("more");
    QTest::newRow("5000, beyond even More") << "5000.0" << "30.0" << 50.0 << 30.0 << false;
    QTest::newRow("5 and 200") << "5" << "200" << 50.0 << 30.0 << false;
    QTest::newRow("not numbers") << "abc" << "" << 50.0 << 30.0 << false;
    QTest::newRow("integer literals") << "70" << "60" << 70.0 << 60.0 << false;
  }
  void outOfRangeAndUnreadableStartAtTheDefaults() {
    QFETCH(QString, quality);
    QFETCH(QString, fps);
    QFETCH(double, q);
    QFETCH(double, f);
    QFETCH(bool, more);
    store("custom_image_quality", quality.toUtf8().constData());
    // The lock disables the slider but does not stop this direct store; the last row expects the
    // stored 60 back.
    store("custom-fps", fps.toUtf8().constData());
    std::unique_ptr<CustomImageQualityWidget> w(customImageQualitySetting(*app_));
    QCOMPARE(w->quality(), q);
    QCOMPARE(w->fps(), f);
    QCOMPARE(w->moreChecked(), more);
    QVERIFY(!w->isPending());  // a default in place of a bad value is not a change
  }

  // With both flags false the widget has no frame-rate slider and no "More" box, and their
  // accessors return null.
  void qualitySliderFeedsItsSetter() {
    QList<double> got;
    std::unique_ptr<CustomImageQualityWidget> w(customImageQualityWidget(
        nullptr, [&](double v) { got << v; }, false, false, 30, 50, {}));
    QVERIFY(!w->fpsSlider());
    QVERIFY(!w->moreBox());
    // Three quick moves must lead to one call with the last value: position 9 is 10 + 9 * 5 = 55.
    for (int i : {2, 5, 9}) w->qualitySlider()->setValue(i);
    QCOMPARE(w->quality(), 55.0);
    QTRY_COMPARE(got, QList<double>{55.0});
  }

  // Here, unlike in the quality sliders, a number out of range is moved to the nearest limit, 10
  // or 1000. Text that is not a number leaves the speed at its starting 100.
  void trackpadSpeed_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("speed");
    QTest::newRow("5 is too slow") << "5" << 10;
    QTest::newRow("2000 is too fast") << "2000" << 1000;
    QTest::newRow("within") << "350" << 350;
    QTest::newRow("letters change nothing") << "fast" << 100;
  }
  void trackpadSpeed() {
    QFETCH(QString, typed);
    QFETCH(int, speed);
    auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
    TrackpadSpeedWidget w(holder);
    QCOMPARE(w.field()->text(), QString("100"));
    w.field()->setText(typed);
    // Return is what commits the typed text to the holder.
    QTest::keyClick(w.field(), Qt::Key_Return);
    QCOMPARE(holder->value, speed);
    // The row with letters is left out, as it checks only the speed and not what the field shows
    // afterwards.
    if (speed != 100) QCOMPARE(w.field()->text(), QString::number(speed));
  }

  void trackpadDragReportsOnce() {
    auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{100});
    QList<int> reported;
    TrackpadSpeedWidget w(holder, [&](int v) { reported << v; });
    // Position 40 stands for 10 + 40 * 10 = 410. The holder and the field follow each move at
    // once, while the callback waits until the moves stop and then reports the last value.
    for (int i = 10; i <= 40; ++i) w.slider()->setValue(i);
    QCOMPARE(holder->value, 410);
    QCOMPARE(w.field()->text(), QString("410"));
    QVERIFY(reported.isEmpty());
    QTRY_COMPARE(reported, QList<int>{410});
  }

  // A key equal to the whole buffer asks for the next match and leaves the buffer alone, so a
  // third "a" is "next" again. After "ab" an "a" no longer equals the buffer and is appended. The
  // time-out counts from the key before, and exactly 1500 ms still continues the search. Letters
  // are compared in lower case.
  void typeToSearch_data() {
    QTest::addColumn<QList<int>>("gaps");  // ms since the key before
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("out");  // action and text after each key
    QTest::newRow("a then b") << QList<int>{0, 100} << "ab" << QStringList{"search a", "search ab"};
    QTest::newRow("a repeated") << QList<int>{0, 100, 100} << "aaa"
                                << QStringList{"search a", "next a", "next a"};
    QTest::newRow("ab then a") << QList<int>{0, 100, 100} << "aba"
                               << QStringList{"search a", "search ab", "search aba"};
    QTest::newRow("1500 ms continues") << QList<int>{0, 1500} << "ab" << QStringList{"search a", "search ab"};
    QTest::newRow("1501 ms starts again") << QList<int>{0, 1501} << "ab" << QStringList{"search a", "search b"};
    QTest::newRow("A is a") << QList<int>{0, 100} << "aA" << QStringList{"search a", "next a"};
  }
  void typeToSearch() {
    QFETCH(QList<int>, gaps);
    QFETCH(QString, keys);
    QFETCH(QStringList, out);
    // The buffer starts 10 s after its creation, well past the time-out.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    // The buffer reads the time through this lambda, which refers to the local variable. Moving
    // that variable forward replaces real waiting.
    TimeoutStringBuffer b([&] { return now; });
    now = now.addMSecs(10'000);
    QStringList got;
    for (int i = 0; i < keys.size(); ++i) {
      // Each key takes the gap at its own index, so a row needs as many gaps as keys.
      now = now.addMSecs(gaps[i]);
      const ListSearchAction a = b.input(keys.mid(i, 1));
      got << (a == ListSearchAction::next ? "next " : "search ") + b.buffer();
    }
    QCOMPARE(got, out);
  }

  void searchListenerReportsKeys() {
    QWidget list;
    QDateTime now = QDateTime::currentDateTime();
    auto buffer = std::make_shared<TimeoutStringBuffer>([&] { return now; });
    QStringList seen;
    new ListSearchActionListener(&list, buffer, [&](const QString& t) { seen << "next " + t; },
                                 [&](const QString& t) { seen << "search " + t; });
    // Moves past the 1500 ms limit so that the first "b" starts a new search. The clock then
    // stands still, which makes the second "b" a repeat.
    now = now.addMSecs(2000);
    QTest::keyClicks(&list, "bb");
    QTest::keyClick(&list, Qt::Key_Shift);  // no character: ignored
    QCOMPARE(seen, (QStringList{"search b", "next b"}));
  }

  // The choice is the core's: a refused store keeps the old one; macOS needs no choice.
  void keyboardLayoutType() {
    KbLayoutBackend backend = kbLayoutBackendFor(*app_);
    Obs<QString>& type = kbLayoutType(*app_);
    auto chosen = chooseKbLayoutType(backend, type, "ISO");
    QTRY_VERIFY_WITH_TIMEOUT(chosen.isReady(), 60000);
    QVERIFY(chosen.get());
    QCOMPARE(type.get(), QString("ISO"));
    QCOMPARE(app_->platformFFI().bind().getLocalKbLayoutType(), QString("ISO"));

    QVERIFY(standin_set_answer("set_local_kb_layout_type", "null") == 0);
    auto refused = chooseKbLayoutType(backend, type, "Not ISO");
    QTRY_VERIFY_WITH_TIMEOUT(refused.isReady(), 60000);
    QVERIFY(!refused.get());
    QCOMPARE(type.get(), QString("ISO"));
    standin_clear_answer("set_local_kb_layout_type");

    // The chooser asks with the picked type; its marks follow the stored one.
    QStringList asked;
    // This callback always refuses. A radio button checks itself when clicked, so the chooser has
    // to put the mark back on the stored type.
    KBLayoutTypeChooser chooser(type, 360, 200, 4, [&](const QString& t) {
      asked << t;
      return Future<bool>::ready(false);
    }, {});
    const auto radios = chooser.findChildren<QRadioButton*>("kbRadio");
    QCOMPARE(radios.size(), 2);
    QVERIFY(radios[0]->isChecked() && !radios[1]->isChecked());
    radios[1]->click();
    QCOMPARE(asked, QStringList{"Not ISO"});
    QVERIFY(radios[0]->isChecked() && !radios[1]->isChecked());
    // Changing the observable directly moves the marks without a click, which shows that they
    // follow the stored type.
    type.set("Not ISO");
    QVERIFY(!radios[0]->isChecked() && radios[1]->isChecked());

    QCOMPARE(getLocalPlatformForKBLayoutType("Mac OS"), QString());
    QCOMPARE(getLocalPlatformForKBLayoutType("Windows"), QString());
    OverlayDialogManager& dm = windowDialogManager(*app_);
    // When there is nothing to ask, the future is complete on return and no dialog has been added
    // to the manager.
    auto shown = showKBLayoutTypeChooserIfNeeded(*app_, "Mac OS", dm);
    QVERIFY(shown.isReady());
    QVERIFY(dm.tags().isEmpty());
  }

  // Text that fits keeps the size of 20. Longer text is shrunk down to 12, and if it still does
  // not fit it is cut and ends in an ellipsis.
  void fixedWidthButtonShrinksItsText() {
    FixedWidthButton shortText([] {}, "Install", {});
    QCOMPARE(shortText.fontPixelSize(), 20);
    QCOMPARE(shortText.shownText(), QString("Install"));
    FixedWidthButton longText([] {}, "Install the application for every user of this computer", {});
    QCOMPARE(longText.fontPixelSize(), 12);
    QVERIFY(longText.shownText().endsWith(QChar(0x2026)));
    int taps = 0;
    FixedWidthButton b([&] { ++taps; }, "OK", {});
    // Press and release are sent separately so that the pressed state can be read in between; the
    // pair counts as one tap.
    QTest::mousePress(&b, Qt::LeftButton);
    QVERIFY(b.pressed().get());
    QTest::mouseRelease(&b, Qt::LeftButton);
    QVERIFY(!b.pressed().get());
    QCOMPARE(taps, 1);
  }

  // Fixes the length of the list and three of its positions, so adding, removing or moving an
  // entry can require an update here.
  void otherDefaultSettingsInOrder() {
    const auto list = otherDefaultSettings();
    QCOMPARE(list.size(), 19);
    QCOMPARE(list.first(), (QPair<QString, QString>{"View Mode", "view_only"}));
    QCOMPARE(list[13], (QPair<QString, QString>{"True color (4:4:4)", "i444"}));
    QCOMPARE(list.last(), (QPair<QString, QString>{"Keep terminal sessions on disconnect", "terminal-persistent"}));
  }
};

QTEST_MAIN(TestSettingControls)
#include "tst_setting_controls.moc"
