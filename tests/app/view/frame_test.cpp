/*
 * Raw frame bytes go into ImageModel::onRgba, and the picture, the changed region and the two
 * signals are read back. A good frame sets the picture of its own display and emits imageChanged.
 * A rejected one returns false and drops that display's picture, emitting imageCleared if there
 * was one to drop. Other displays keep theirs.
 */
#include <QSignalSpy>
#include <QtTest>

#include "models/image_model.h"

using namespace kestrune;

class FrameTest : public QObject {
  Q_OBJECT
 private slots:
  void bgraBytesBecomePixels() {
    // 2x2, blue-green-red-alpha per pixel, rows packed.
    const uint8_t bgra[] = {0, 0, 255, 255, 0, 255, 0, 255,  // red, green
                            255, 0, 0, 255, 10, 20, 30, 255};  // blue, (30,20,10)
    ImageModel m;
    QSignalSpy changed(&m, &ImageModel::imageChanged);
    QVERIFY(m.onRgba(0, bgra, sizeof bgra, 2, 2));
    QCOMPARE(changed.count(), 1);
    const QImage& img = m.image(0);
    QCOMPARE(img.size(), QSize(2, 2));
    QCOMPARE(img.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(img.pixelColor(1, 0), QColor(0, 255, 0));
    QCOMPARE(img.pixelColor(0, 1), QColor(0, 0, 255));
    QCOMPARE(img.pixelColor(1, 1), QColor(30, 20, 10));
  }
  void badFramesGiveNoPicture_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // A 2x2 frame needs 2 * 2 * 4 = 16 bytes, so 15 is one too few. For -2 by -2 the product is
    // also 16 and matches the buffer, so only the sign gives it away. The huge size needs
    // 40,000,000,000 bytes, more than 32 bits can hold.
    QTest::newRow("short") << 15 << 2 << 2;
    QTest::newRow("no size") << 16 << 0 << 0;
    QTest::newRow("negative") << 16 << -2 << -2;
    QTest::newRow("huge") << 16 << 100000 << 100000;
  }
  void badFramesGiveNoPicture() {
    QFETCH(int, bytes);
    QFETCH(int, width);
    QFETCH(int, height);
    std::vector<uint8_t> buf(size_t(bytes), 0xff);
    ImageModel m;
    QSignalSpy changed(&m, &ImageModel::imageChanged);
    QSignalSpy cleared(&m, &ImageModel::imageCleared);
    QVERIFY(!m.onRgba(0, buf.data(), buf.size(), width, height));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(cleared.count(), 0);  // there was nothing to take away
    QVERIFY(m.image(0).isNull());
    // A null buffer is refused although the stated 16 bytes fit 2x2.
    QVERIFY(!m.onRgba(0, nullptr, 16, 2, 2));

    // After good frames of two displays, the bad one takes only its display's picture,
    // without a frame notice; the next good frame brings it back.
    const std::vector<uint8_t> good(16, 0x80);
    QVERIFY(m.onRgba(0, good.data(), good.size(), 2, 2));
    QVERIFY(m.onRgba(1, good.data(), good.size(), 2, 2));
    changed.clear();
    QVERIFY(!m.onRgba(0, buf.data(), buf.size(), width, height));
    QCOMPARE(cleared.count(), 1);
    QCOMPARE(cleared.at(0).at(0).toInt(), 0);
    QCOMPARE(changed.count(), 0);
    QVERIFY(m.image(0).isNull());
    QVERIFY(m.changedRegion(0).isEmpty());
    QCOMPARE(m.image(1).size(), QSize(2, 2));
    QCOMPARE(m.displays(), QList<int>{1});
    QVERIFY(m.onRgba(0, good.data(), good.size(), 2, 2));
    QCOMPARE(m.image(0).size(), QSize(2, 2));
    // The bytes equal the earlier good frame, yet everything counts as changed because that
    // picture was dropped.
    QCOMPARE(m.changedRegion(0), QRegion(0, 0, 2, 2));
  }
};

QTEST_MAIN(FrameTest)
#include "frame_test.moc"
