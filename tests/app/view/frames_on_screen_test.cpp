// A session's frames from the stand-in peer painted as they change: after many frames the
// window shows exactly the last picture drawn straight at the view's scale (no stale or
// torn tiles), with the peer's red block at the top-left. Built twice: decoded frames, and frames the core draws into the
// page's pixel-buffer texture (KR_STANDIN_TEXTURE_RENDER=1).
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "bridge/kestrune_impl.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "models/texture_model.h"
#include "platform/texture_targets.h"
#include "session/image_view.h"
#include "models/canvas_model.h"
#include "session/remote_page.h"
#include "session/session_view.h"
#include "standin_control.h"
#include "standin_services.h"

using namespace kestrune;

class FramesOnScreenTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  void changedTilesOnlyAndStillWhole_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QSize>("window");
    QTest::newRow("fitted") << "adaptive" << QSize(640, 360);
    QTest::newRow("original") << "original" << QSize(1280, 720);
  }
  void changedTilesOnlyAndStillWhole() {
    QFETCH(QString, style);
    QFETCH(QSize, window);
    const bool texture = qEnvironmentVariable("KR_STANDIN_TEXTURE_RENDER") == "1";
    standin_set_answer("session_get_view_style", ("\"" + style + "\"").toUtf8().constData());
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    RemotePage page(s, "123456789", {});
    page.resize(window);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Enough frames for the moving bar to cross several tiles.
    if (texture) {
      PixelbufferTexture* tex = nullptr;
      QVERIFY(QTest::qWaitFor([&] {
        tex = textures_.pixelbuffers().texture(page.ffi().textureModel->pixelbufferId(0));
        return tex && tex->hasFrame() && page.ffi().textureModel->isTextureDrawn(0);
      }, 60000));
      QSignalSpy ready(tex, &PixelbufferTexture::frameReady);
      QVERIFY(QTest::qWaitFor([&] { return ready.count() >= 12; }, 60000));
      QCOMPARE(page.ffi().imageModel->framesShown(), 0u);
    } else {
      QVERIFY(QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= 12; }, 60000));
    }
    QVERIFY(QTest::qWaitFor([&] { return page.imageView()->imageOrigin() == QPointF(0, 0); }, 60000));
    // A texture stops changing once the core is told to stop drawing into it (it then
    // announces frames the page decodes but does not show). Pending paints go, then both
    // pictures are taken without frames handled in between.
    if (texture) bridge_->sessionRegisterPixelbufferTexture(page.ffi().sessionId, 0, 0);
    QCoreApplication::sendPostedEvents(&page, QEvent::UpdateRequest);
    const QImage shown = page.screen()->grabWindow(page.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // What the core's last picture looks like drawn straight at the view's scale and place.
    const QImage picture = texture ? textures_.pixelbuffers().texture(page.ffi().textureModel->pixelbufferId(0))->snapshot()
                                   : page.ffi().imageModel->image(0);
    const double scale = page.sessionView()->canvas->scale();
    QImage full(page.size(), QImage::Format_RGB32);
    full.fill(Qt::black);
    {
      QPainter p(&full);
      p.translate(page.imageView()->imageOrigin());
      p.scale(scale, scale);
      p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale - 1) > 0.001);
      p.drawImage(0, 0, picture);
    }
    if (qEnvironmentVariableIsSet("KR_DEBUG_SHOTS")) {
      full.save(qEnvironmentVariable("KR_DEBUG_SHOTS") + "/full.png");
      shown.save(qEnvironmentVariable("KR_DEBUG_SHOTS") + "/shown.png");
    }
    QCOMPARE(shown.size(), full.size());
    int worst = 0;
    QPoint where;
    for (int y = 0; y < full.height(); ++y)
      for (int x = 0; x < full.width(); ++x) {
        const QRgb p = shown.pixel(x, y), q = full.pixel(x, y);
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        if (d > worst) worst = d, where = QPoint(x, y);
      }
    QVERIFY2(worst <= 1, qPrintable(QString("pixel (%1,%2) differs by %3").arg(where.x()).arg(where.y()).arg(worst)));
    // (The corner itself carries the peer's pointer dot: the first picture moved it there.)
    QCOMPARE(shown.pixelColor(6, 6), QColor(255, 0, 0));
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
    standin_clear_answer("session_get_view_style");
  }
};

QTEST_MAIN(FramesOnScreenTest)
#include "frames_on_screen_test.moc"
