// The remote page's image view with the stand-in peer: the pointer and keys over the
// picture reach the core as the peer's coordinates and key events.
#include <QTest>

#include "bridge/kestrune_impl.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "platform/texture_targets.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "standin_control.h"

using namespace kestrune;
using nlohmann::json;

class TestInputPage : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  json calls_ = json::array();

  std::vector<std::string> sent(const QString& sid, const std::string& name, int arg = 1) {
    char* text = standin_journal_take();
    for (auto& e : json::parse(text)) calls_.push_back(e);
    standin_free(text);
    std::vector<std::string> out;
    for (const auto& e : calls_)
      if (e["call"] == name && e["args"][0] == sid.toStdString()) out.push_back(e["args"][arg].is_string() ? e["args"][arg].get<std::string>() : e["args"][arg].dump());
    return out;
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  void pointerAndKeysOverThePicture() {
    standin_set_answer("session_get_view_style", "\"original\"");
    standin_set_answer("session_get_scroll_style", "\"scrollbar\"");
    SessionServices s;
    s.bridge = bridge_.get();
    s.getRgba = rawFrameReader(processSymbols());
    s.textures = &textures_;
    RemotePage page(s, "123456789", {});
    page.resize(1000, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= 3; }, 20000));
    QVERIFY(page.inputModel());
    const QString sid = page.ffi().sessionId.toString(QUuid::WithoutBraces);
    ImageView* view = page.imageView();
    QVERIFY(QTest::qWaitFor([&] { return view->scrollBarLayout(); }, 20000));
    QMouseEvent hover(QEvent::MouseMove, QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &hover);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    auto m = sent(sid, "session_send_mouse");
    QVERIFY(m.size() >= 3);
    QCOMPARE(m[0], std::string("{\"buttons\":\"\",\"type\":\"\",\"x\":\"100\",\"y\":\"50\"}"));
    QCOMPARE(m[1], std::string("{\"buttons\":\"left\",\"type\":\"down\",\"x\":\"0\",\"y\":\"0\"}"));
    QCOMPARE(m[2], std::string("{\"buttons\":\"left\",\"type\":\"up\",\"x\":\"0\",\"y\":\"0\"}"));
    // The peer draws its dot where our pointer went.
    QMouseEvent there(QEvent::MouseMove, QPointF(400, 300), view->mapToGlobal(QPointF(400, 300)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &there);
    QImage shot;
    QVERIFY(QTest::qWaitFor([&] {
      shot = page.grab().toImage();
      const QColor c = shot.pixelColor(400, 300);
      return c.green() == 220 && c.red() + c.blue() == 255 && shot.pixelColor(410, 300).green() != 220;
    }, 20000));
    shot.save(QStringLiteral(KESTRUNE_BINARY_DIR) + "/input_page_dot.png");
    QTest::keyClick(view, Qt::Key_A, Qt::NoModifier);
    const auto k = sent(sid, "session_handle_ui_key_event", 2);
    QCOMPARE(k.size(), size_t(2));
    QCOMPARE(k[0], std::string("4"));
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 20000));
  }
};

QTEST_MAIN(TestInputPage)
#include "tst_input_page.moc"
