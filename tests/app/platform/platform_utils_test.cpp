// Small platform helpers: accumulator, custom scale, wake lock, cursors, decoding,
// textures, the host channel and the event loop.
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <thread>

#include "loaded_waits.h"
#include "platform/custom_cursor.h"
#include "platform/custom_scale.h"
#include "runtime/event_loop.h"
#include "platform/gpu_texture_renderer.h"
#include "platform/image_decode.h"
#include "platform/kr_platform_channel.h"
#include "platform/periodic.h"
#include "platform/pixelbuffer_texture.h"
#include "platform/relative_mouse_accumulator.h"
#include "platform/wakelock_manager.h"
#include "platform/window_platform.h"

using namespace kestrune;

namespace {

// Spins the Qt event loop until the future is ready, so timers and queued calls the future depends
// on can still run, and throws after ms milliseconds. For Future<void> it returns without calling
// get(), so a failed void future passes silently here and the caller has to check hasError()
// itself.
template <class T>
T await(const Future<T>& f, int ms = 10000) {
  if (!QTest::qWaitFor([&] { return f.isReady(); }, ms)) throw std::runtime_error("future timed out");
  if constexpr (!std::is_void_v<T>) return f.get();
}

// A host channel that records calls and answers from a table.
class RecordingChannel : public MethodChannel {
 public:
  QString name() const override { return "org.kestrune.kestrune/host"; }
  Future<QVariant> invokeMethod(const QString& method, const QVariant& arg) override {
    calls.append({method, arg});
    // A method with no entry in answers yields an invalid QVariant, which is how hostChannel()
    // produces the null reply.
    return Future<QVariant>::ready(answers.value(method));
  }
  QList<QPair<QString, QVariant>> calls;
  QHash<QString, QVariant> answers;
};

// The host's side of the channel: answers bumpMouse, refuses what it does not know.
class FakeHost : public HostChannel {
 public:
  // Replies before returning. The first argument to reply tells success; the second carries the
  // result on success and the error text on refusal.
  void invoke(const QString& method, const QVariant&, HostReply reply) const override {
    if (method == "bumpMouse")
      reply(true, true);
    else if (method == "terminate")
      reply(true, QVariant());
    else
      reply(false, QStringLiteral("no method ") + method);
  }
};

// An event that leaves two traces: its data goes to a log owned by the test, which must outlive
// the event, and waitMs sets how long its handling stays pending.
class NamedEvent : public BaseEvent<QString, int> {
 public:
  NamedEvent(QString type, int data, QList<int>* log, int waitMs = 0)
      : BaseEvent(std::move(type), data), log_(log), waitMs_(waitMs) {}
  Callback findCallback(const QString& type) override {
    // Any type but "run" gets an empty callback, so the loop can be tested with an event nobody
    // handles.
    if (type != "run") return {};
    return [this](const int& d) -> Future<void> {
      // The value is logged before the delay starts, so the log shows when handling began, not
      // when it ended. The lambda captures this, so the event must stay alive until it has run.
      log_->append(d);
      return delay(waitMs_);
    };
  }

 private:
  QList<int>* log_;
  int waitMs_;
};

class CountingLoop : public BaseEventLoop<QString, int> {
 public:
  int drains = 0;
  QList<int> seenBefore;

 protected:
  Future<void> beforeDrain() override {
    ++drains;
    return Future<void>::ready();
  }
  // Records each event handed to the hook, with or without a callback. Comparing seenBefore with
  // the callbacks' log shows which events were consumed without being handled.
  Future<void> onPreConsume(const Event& e) override {
    seenBefore.append(e.data);
    return Future<void>::ready();
  }
};

}  // namespace

class PlatformUtilsTest : public QObject {
  Q_OBJECT
 private slots:
  void accumulator_data() {
    QTest::addColumn<QList<QPointF>>("adds");
    QTest::addColumn<QList<QVariant>>("results");  // QPoint or null
    QTest::addColumn<QPointF>("left");
    // Three times 0.4 is 1.2: the first two adds stay below a whole pixel and give nothing, the
    // third gives 1 and keeps 0.2.
    QTest::newRow("fractions add up") << QList<QPointF>{{0.4, 0.4}, {0.4, 0.4}, {0.4, 0.4}}
                                      << QList<QVariant>{QVariant(), QVariant(), QPoint(1, 1)} << QPointF(0.2, 0.2);
    // -1.5 is cut to -1 and keeps -0.5; rounding down would give -2 and leave +0.5.
    QTest::newRow("toward zero") << QList<QPointF>{{-1.5, 0}} << QList<QVariant>{QPoint(-1, 0)}
                                 << QPointF(-0.5, 0);
    // 25000 gives the limit of 10000 and keeps 15000. Adding zero then releases another 10000 and
    // leaves 5000, so a large jump is spread over later calls.
    QTest::newRow("limited, excess kept") << QList<QPointF>{{25000.0, 0}, {0, 0}}
                                          << QList<QVariant>{QPoint(10000, 0), QPoint(10000, 0)}
                                          << QPointF(5000, 0);
    // Only the bad axis is dropped: NaN in x counts as no movement while y still gives 2 and keeps
    // 0.5.
    QTest::newRow("non-finite ignored") << QList<QPointF>{{qQNaN(), 2.5}} << QList<QVariant>{QPoint(0, 2)}
                                        << QPointF(0, 0.5);
  }
  void accumulator() {
    QFETCH(QList<QPointF>, adds);
    QFETCH(QList<QVariant>, results);
    QFETCH(QPointF, left);
    RelativeMouseAccumulator acc;
    for (int i = 0; i < adds.size(); ++i) {
      auto r = acc.add(adds[i].x(), adds[i].y());
      // A null entry means the add must return no movement at all, which differs from returning
      // (0, 0).
      if (results[i].isNull()) {
        QVERIFY2(!r, qPrintable(QString("step %1").arg(i)));
      } else {
        QVERIFY(r);
        QCOMPARE(QPoint(r->x, r->y), results[i].toPoint());
      }
    }
    // Compared with a tolerance because sums of 0.4 are not exact in binary floating point.
    QVERIFY(qAbs(acc.x() - left.x()) < 1e-9);
    QVERIFY(qAbs(acc.y() - left.y()) < 1e-9);
    acc.reset();
    QCOMPARE(acc.x(), 0.0);
  }

  void customScale_data() {
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<int>("percent");
    QTest::newRow("not a number") << QVariant("abc") << 100;
    QTest::newRow("absent") << QVariant() << 100;
    QTest::newRow("below") << QVariant("3") << 5;
    QTest::newRow("above") << QVariant("2000") << 1000;
    QTest::newRow("plain") << QVariant("250") << 250;
    QTest::newRow("fraction is not an integer") << QVariant("150.5") << 100;
    // Too large for a 32-bit int, yet it must end at the upper limit of 1000 and not at the 100
    // used for unreadable text.
    QTest::newRow("huge") << QVariant("99999999999999") << 1000;
    QTest::newRow("negative") << QVariant("-20") << 5;
  }
  void customScale() {
    QFETCH(QVariant, text);
    QFETCH(int, percent);
    std::optional<QString> t;
    // An invalid QVariant stands for a missing setting and becomes nullopt, so absence is tested
    // apart from unreadable text.
    if (!text.isNull()) t = text.toString();
    QCOMPARE(parseCustomScalePercent(t), percent);
  }
  void scaleHelpers() {
    QCOMPARE(percentToScale(250), 2.5);
    // The percentage is clamped before the division: 1 is raised to 5, giving 0.05.
    QCOMPARE(percentToScale(1), 0.05);
    QCOMPARE(clampCustomScalePercent(5000), 1000);
  }

  void wakeLock() {
    bool option = false;
    QList<bool> platform;
    WakelockManager m([&] { return option; }, [&](bool on) { platform.append(on); });
    m.enable("a");
    m.disable("a");
    // With the option off, enable() takes no hold, so the matching disable() has nothing to
    // release and the platform is never called.
    QVERIFY(platform.isEmpty());
    QVERIFY(!m.isOn());

    option = true;
    m.enable("a");
    m.enable("b");
    // A second enable() by the same holder does not count twice: one disable("a") below gives up
    // its hold and leaves only "b".
    m.enable("a");
    QCOMPARE(platform, QList<bool>{true});
    m.disable("a");
    QVERIFY(m.isOn());
    option = false;  // giving back works whatever the option says now
    m.disable("b");
    QCOMPARE(platform, (QList<bool>{true, false}));
    QVERIFY(!m.isOn());
    // Releasing a hold that is already gone must not send the platform a second "off".
    m.disable("b");
    QCOMPARE(platform.size(), 2);
  }

  void cursorRegisteredOncePerKey() {
    CursorImageData data;
    data.peerId = "123456789";
    data.id = 7;
    data.width = 4;
    data.height = 2;
    data.hotx = 1;
    data.hoty = 1;
    // Four bytes per pixel, so a 4x2 picture needs exactly 32 bytes; the short case further down
    // cuts this to 31.
    data.rgba = QByteArray(4 * 2 * 4, char(0x7f));
    QSet<QString> keys;
    CustomCursorRegistry registry;
    QVERIFY(!buildCursorOfCache(keys, registry, nullptr, 1.0));
    // The key is peer id, cursor id and scaled size: 4x2 at scale 2 becomes 8x4, and the hot spot
    // (1,1) becomes (2,2). QtTest fails the test if this message never comes.
    QTest::ignoreMessage(QtDebugMsg, "Register custom cursor with key 123456789_7_8_4 (2,2)");
    auto c1 = buildCursorOfCache(keys, registry, &data, 2.0);
    auto c2 = buildCursorOfCache(keys, registry, &data, 2.0);
    QVERIFY(c1 && c2);
    QCOMPARE(registry.registrations(), 1);
    QCOMPARE(c1->shape(), Qt::BitmapCursor);
    QCOMPARE(c1->pixmap().size(), QSize(8, 4));
    QCOMPARE(c1->hotSpot(), QPoint(2, 2));
    QCOMPARE(keys, QSet<QString>{"123456789_7_8_4"});

    // Another scale makes another key, hence a second registration. The height 2 * 1.25 = 2.5
    // becomes 2 in the key, while the hot spot keeps its fraction.
    QTest::ignoreMessage(QtDebugMsg, "Register custom cursor with key 123456789_7_5_2 (1.25,1.25)");
    QVERIFY(buildCursorOfCache(keys, registry, &data, 1.25));
    QCOMPARE(registry.registrations(), 2);

    // Bytes shorter than the picture: nothing registered, the view's cursor stays.
    CursorImageData shortData = data;
    shortData.id = 8;
    shortData.rgba.chop(1);
    QVERIFY(!buildCursorOfCache(keys, registry, &shortData, 1.0));
    QCOMPARE(registry.registrations(), 2);
  }

  void decodePixels() {
    // Two opaque pixels, red then blue when read as BGRA. Read as RGBA the same bytes swap the two
    // colours, which shows that the format argument is honoured.
    const uchar bgra[8] = {0, 0, 255, 255, 255, 0, 0, 255};
    QImage img = decodeImageFromPixels(bgra, 8, 2, 1, PixelFormat::bgra8888);
    QCOMPARE(img.size(), QSize(2, 1));
    QCOMPARE(img.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(img.pixel(1, 0), qRgb(0, 0, 255));
    QImage rgba = decodeImageFromPixels(bgra, 8, 2, 1, PixelFormat::rgba8888);
    QCOMPARE(rgba.pixel(0, 0), qRgb(0, 0, 255));
    QTest::ignoreMessage(QtDebugMsg, "ImageDescriptor.raw failed: 7 bytes for 2x1 pixels");
    QVERIFY(decodeImageFromPixels(bgra, 7, 2, 1, PixelFormat::bgra8888).isNull());
  }

  void pixelbufferTextureCopiesFromAnotherThread() {
    PixelbufferTextureRenderer renderer;
    QCOMPARE(renderer.create(""), -1);
    const qint64 id = renderer.create("key-1");
    QVERIFY(id > 0);
    auto* tex = renderer.texture(id);
    QSignalSpy ready(tex, &PixelbufferTexture::frameReady);
    auto* native = reinterpret_cast<kr_pixelbuffer_texture*>(renderer.nativePointer(id));
    QVERIFY(native && native->on_frame);
    // A row holds 64 * 4 = 256 bytes of pixels plus 16 of padding, so row y starts at y * 272.
    // Code that ignored the stride would read the pixels shifted.
    std::vector<uint8_t> frame(64 * 32 * 4 + 32 * 16, 0);  // rows padded to 272 bytes
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = frame.data() + y * 272 + x * 4;
        p[0] = 10, p[1] = 20, p[2] = 200, p[3] = 255;
      }
    // The frames arrive on a foreign thread. It is joined before the event loop runs again, so all
    // five are in before the queued repaint can be delivered.
    std::thread core([&] {
      for (int i = 0; i < 5; ++i) native->on_frame(native->self, frame.data(), 64, 32, 272);
    });
    core.join();
    // wait() only notices a signal that arrives during the call, so the count covers one that came
    // earlier.
    QVERIFY(ready.wait(KR_TEST_WAIT_MS) || ready.count() > 0);
    QCOMPARE(ready.count(), 1);  // five frames, one repaint queued
    QCOMPARE(tex->frameSize(), QSize(64, 32));
    QCOMPARE(tex->snapshot().pixel(63, 31), qRgb(200, 20, 10));
    // What the frames changed waits for the repaint: all of a new picture, then only what
    // differs, nothing for the same picture again.
    QCOMPARE(tex->takeDamage(), QRegion(0, 0, 64, 32));
    QVERIFY(tex->takeDamage().isEmpty());
    native->on_frame(native->self, frame.data(), 64, 32, 272);
    QVERIFY(tex->takeDamage().isEmpty());
    // Changes only the blue byte of pixel (40, 5), from 10 to 99.
    frame[5 * 272 + 40 * 4] = 99;
    native->on_frame(native->self, frame.data(), 64, 32, 272);
    QCOMPARE(tex->takeDamage(), QRegion(0, 0, 64, 32));
    QCOMPARE(tex->snapshot().pixel(40, 5), qRgb(200, 20, 99));
    // A malformed frame is refused, the last good one stays.
    native->on_frame(native->self, frame.data(), 64, 32, 16);
    // The refused frame claimed a stride of 16 bytes, less than the 256 that a row of 64 pixels
    // needs.
    QCOMPARE(tex->snapshot().pixel(0, 0), qRgb(200, 20, 10));
    QVERIFY(tex->takeDamage().isEmpty());
    renderer.close(id);
    // Closing an id twice must be harmless, and a closed id gives a null native pointer.
    renderer.close(id);
    QCOMPARE(renderer.count(), 0);
    QCOMPARE(renderer.nativePointer(id), uintptr_t(0));
  }

  void hostChannel() {
    auto ch = std::make_shared<RecordingChannel>();
    KrPlatformChannel host(ch);
    await(host.changeSystemWindowTheme(SystemWindowTheme::dark));
    QCOMPARE(ch->calls.last().first, QString("setWindowTheme"));
    QCOMPARE(ch->calls.last().second.toMap(), (QVariantMap{{"themeName", "dark"}}));
    QCOMPARE(await(host.bumpMouse(3, -4)), false);  // null reply
    QCOMPARE(ch->calls.last().second.toMap(), (QVariantMap{{"dx", 3}, {"dy", -4}}));
    ch->answers["bumpMouse"] = true;
    QCOMPARE(await(host.bumpMouse(1, 1)), true);
    await(host.terminate());
    QCOMPARE(ch->calls.last().first, QString("terminate"));
    QVERIFY(ch->calls.last().second.isNull());

    // Without a channel a call still completes, with false, instead of hanging or failing.
    KrPlatformChannel unserved;
    QCOMPARE(await(unserved.bumpMouse(1, 1)), false);
  }

  void hostChannelThroughTheHost() {
    FakeHost fake;
    KrPlatformChannel host(std::make_shared<HostMethodChannel>(fake));
    QCOMPARE(await(host.bumpMouse(2, 2)), true);
    auto t = host.terminate();
    // await() does not report errors of a void future, so hasError() is checked separately.
    await(t);
    QVERIFY(!t.hasError());
    auto theme = host.changeSystemWindowTheme(SystemWindowTheme::light);
    QVERIFY(QTest::qWaitFor([&] { return theme.isReady(); }, 5000));
    QVERIFY(theme.hasError());  // the host's refusal reaches the caller
    QCOMPARE(QString::fromStdString(theme.errorText()).contains("no method setWindowTheme"), true);
  }

  void gpuTexturesUnavailable() {
    GpuTextureRenderer gpu;
    // Without a channel both calls complete with no value, so callers can tell that GPU textures
    // are unavailable.
    QVERIFY(!await(gpu.registerTexture()).has_value());
    QVERIFY(!await(gpu.output(1)).has_value());
    auto ch = std::make_shared<RecordingChannel>();
    ch->answers["registerTexture"] = 5;
    ch->answers["output"] = qlonglong(0x1000);
    GpuTextureRenderer served(ch);
    QCOMPARE(await(served.registerTexture()), std::optional<qint64>(5));
    QCOMPARE(await(served.output(5)), std::optional<qint64>(0x1000));
    QCOMPARE(ch->calls.last().second.toMap(), (QVariantMap{{"id", 5}}));
  }

  void eventLoopDrainsInOrderInOneDrain() {
    CountingLoop loop;
    QList<int> log;
    await(loop.onReady());
    // The 30 ms delay keeps the first event pending while the other two wait in the queue. All
    // three must still be handled in order within a single drain.
    loop.pushEvent(std::make_shared<NamedEvent>("run", 1, &log, 30));
    loop.pushEvent(std::make_shared<NamedEvent>("none", 2, &log));
    loop.pushEvent(std::make_shared<NamedEvent>("run", 3, &log));
    // Event 3 logs its value before its future completes, so the log size alone does not show that
    // the drain has ended; the running timer is awaited as well.
    QVERIFY(QTest::qWaitFor([&] { return log.size() == 2 && loop.timerRunning(); }, 10000));
    QCOMPARE(log, (QList<int>{1, 3}));
    QCOMPARE(loop.seenBefore, (QList<int>{1, 2, 3}));
    QCOMPARE(loop.drains, 1);
    await(loop.close());
    QVERIFY(!loop.timerRunning());
  }

  void periodicImmediateCallsBeforeTheFirstTick() {
    QObject owner;
    int calls = 0;
    // The interval is far longer than the 5 s wait below, so a call seen there cannot come from a
    // tick.
    QTimer* t = periodicImmediate(std::chrono::milliseconds(60000), [&] {
      ++calls;
      return Future<void>::ready();
    }, &owner);
    t->stop();  // no tick ever; the first call still comes
    QVERIFY(QTest::qWaitFor([&] { return calls == 1; }, 5000));
  }

  void futureBuilderShowsTheValue() {
    Promise<std::optional<QString>> p;
    QWidget* w = futureBuilder<QString>(p.future(), [](const QString& s) { return new QLabel(s); });
    QCOMPARE(w->findChildren<QLabel*>().size(), 0);
    p.resolve(std::optional<QString>("ready"));
    // No event loop turn lies between resolve() and this lookup, so the label must be built during
    // resolve().
    QCOMPARE(w->findChild<QLabel*>()->text(), QString("ready"));
    Promise<std::optional<QString>> none;
    QWidget* empty = futureBuilder<QString>(none.future(), [](const QString& s) { return new QLabel(s); });
    // A future that resolves to nullopt must leave the widget without a label, and the builder is
    // not given a value.
    none.resolve(std::nullopt);
    QCOMPARE(empty->findChildren<QLabel*>().size(), 0);
    delete w;
    delete empty;
  }
};

// Creates the application object that the widgets, pixmaps and event loop waits above need.
QTEST_MAIN(PlatformUtilsTest)
#include "platform_utils_test.moc"
