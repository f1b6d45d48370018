// A remote page whose frames the stand-in core draws into the page's textures: with no
// GPU rendering to be had, the pixel buffer is the one shown.
#include <QTest>

#include "bridge/kestrune_impl.h"
#include "models/ffi_model.h"
#include "models/raw_frames.h"
#include "models/texture_model.h"
#include "platform/texture_targets.h"
#include "session/remote_page.h"
#include "standin_control.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

class TexturePageTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  // Declared after singletons_, which it is built on, so it is destroyed before them.
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  json journal_ = json::array();

  // Everything taken is kept in journal_, so a later question about another call still finds
  // entries an earlier one fetched. The text goes back through standin_free once parsed. Entries
  // without arguments are passed over before args[0], the session ID, is read.
  std::vector<json> callsOf(const QString& sid, const std::string& name) {
    char* text = standin_journal_take();
    for (auto& e : json::parse(text)) journal_.push_back(e);
    standin_free(text);
    std::vector<json> out;
    for (const auto& e : journal_)
      if (e["call"] == name && !e["args"].empty() && e["args"][0] == sid.toStdString()) out.push_back(e);
    return out;
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }
  // Runs after each row, so the "true" of the second does not outlast it.
  void cleanup() { standin_clear_answer("main_has_gpu_texture_render"); }

  void pixelBufferWithoutGpu_data() {
    QTest::addColumn<bool>("coreOffersGpu");
    QTest::newRow("core without gpu rendering") << false;
    QTest::newRow("core with gpu rendering, window without gpu textures") << true;
  }
  void pixelBufferWithoutGpu() {
    QFETCH(bool, coreOffersGpu);
    // Set before the page is built, so the page meets this answer from its start.
    if (coreOffersGpu) standin_set_answer("main_has_gpu_texture_render", "true");
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    RemotePage page(s, "123456789", {});
    page.resize(640, 360);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    TextureModel& tm = *page.ffi().textureModel;
    QVERIFY(QTest::qWaitFor([&] { return tm.isTextureDrawn(0); }, 60000));
    QVERIFY(!tm.drawsGpuTexture(0));
    const qint64 id = tm.pixelbufferId(0);
    QVERIFY(id >= 0);
    PixelbufferTexture* tex = textures_.pixelbuffers().texture(id);
    QVERIFY(tex);
    QVERIFY(QTest::qWaitFor([&] { return tex->hasFrame(); }, 60000));
    // The first drawn frame ended the wait for an image like a decoded one.
    QVERIFY(QTest::qWaitFor([&] { return !page.ffi().ffiModel->waitingForFirstImage; }, 60000));
    const QString sid = page.ffi().sessionId.toString(QUuid::WithoutBraces);
    bool registered = false;
    for (const auto& c : callsOf(sid, "session_register_pixelbuffer_texture"))
      registered = registered || (c["args"][1] == 0 && c["args"][2] != 0);
    QVERIFY(registered);
    // Such calls may occur, but only with 0 as the third argument.
    for (const auto& c : callsOf(sid, "session_register_gpu_texture"))
      QVERIFY2(c["args"][2] == 0, "a gpu texture was handed to the core");
    // The picture on the page is the texture's: the red corner block, fitted.
    QVERIFY(QTest::qWaitFor([&] { return page.grab().toImage().pixelColor(5, 5) == QColor(255, 0, 0); }, 60000));
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }
};

QTEST_MAIN(TexturePageTest)
#include "texture_page_test.moc"
