/*
 * Gives the connection manager's pages their lookups, the guard that holds back clicks, and their
 * tinted icons. The lookups go through `global` on each call, so it and its server model must be
 * set before a page uses them. The guard compares the time of the local click with the click time
 * the core reports and runs the action only when the two lie far enough apart. Icons come from one
 * table of SVG bodies, coloured on request.
 */
#include "cm/cm_context.h"

#include <QDateTime>
#include <QDebug>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/server_model.h"

namespace kestrune {

KestruneImpl& CmContext::bridge() const { return global->bridge(); }
models::ServerModel& CmContext::server() const { return *global->serverModel; }

// Hands out a pointer into the model's own list. Code that waits, such as an action behind the
// click guard, keeps the id and searches again, since the client can leave the list meanwhile.
Client* CmContext::client(int id) const {
  for (Client& c : global->serverModel->clients)
    if (c.id == id) return &c;
  return nullptr;
}

Task<void> checkClickTime(CmContext cx, int connId, std::function<void()> action) {
  if (cx.allowRemoteCMModification && cx.allowRemoteCMModification()) {
    if (action) action();
    co_return;
  }
  // Taken before the first wait, so the pause and the core's answers do not add to the gap
  // measured below.
  const int64_t clicked = cx.nowMs ? cx.nowMs() : QDateTime::currentMSecsSinceEpoch();
  KestruneImpl& b = cx.bridge();
  try {
    co_await b.cmCheckClickTime(connId);
    co_await delay(120);
    const double core = co_await b.cmGetClickTime();
    // With a click at 10000 ms, a core time of 9950 gives 50 and the action is dropped; 9800 gives
    // 200 and it runs. A gap of exactly 120 is still dropped.
    if (double(clicked) - core > 120 && action) action();
  } catch (const std::exception& e) {
    // A failed check runs no action. An exception from the action itself also lands here, as it
    // runs inside the same try.
    qDebug().noquote() << "Failed to check the click time: " << e.what();
  }
}

namespace {

// The quoted "C" in each body is a placeholder that cmIcon swaps for the tint; a body without it
// would keep its own colour.
const QMap<QString, QString>& svgs() {
  static const QMap<QString, QString> m = {
      {"keyboard", R"(<rect x="2" y="6" width="20" height="12" rx="2" fill="none" stroke="C" stroke-width="1.8"/>)"
                   R"(<path d="M6 10h1M10 10h1M14 10h1M18 10h1M7 14h10" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
      {"clipboard", R"(<rect x="5" y="4" width="14" height="17" rx="2" fill="none" stroke="C" stroke-width="1.8"/>)"
                    R"(<rect x="9" y="2.5" width="6" height="3.5" rx="1" fill="C"/>)"},
      {"speaker", R"(<path d="M4 9h4l5-4v14l-5-4H4z" fill="C"/>)"
                  R"(<path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a7.5 7.5 0 0 1 0 11" fill="none" stroke="C" stroke-width="1.8"/>)"},
      {"upload", R"(<path d="M6 3h8l4 4v14H6z" fill="none" stroke="C" stroke-width="1.8"/>)"
                 R"(<path d="M12 18v-7M9 14l3-3 3 3" fill="none" stroke="C" stroke-width="1.8"/>)"},
      {"restart", R"(<path d="M19 12a7 7 0 1 1-2-4.9" fill="none" stroke="C" stroke-width="2"/><path d="M18 3v5h-5" fill="none" stroke="C" stroke-width="2"/>)"},
      {"videocam", R"(<rect x="3" y="7" width="12" height="10" rx="2" fill="C"/><path d="M15 11l6-4v10l-6-4z" fill="C"/>)"},
      {"shield", R"(<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z" fill="C"/>)"},
      {"phone", R"(<path d="M6 3l3 4-2 2a11 11 0 0 0 8 8l2-2 4 3-2 3C10 21 3 14 3 5z" fill="C"/>)"},
      {"phone_off", R"(<path d="M6 3l3 4-2 2a11 11 0 0 0 8 8l2-2 4 3-2 3C10 21 3 14 3 5z" fill="C"/>)"
                    R"(<path d="M3 3l18 18" stroke="C" stroke-width="2"/>)"},
      {"hang_up", R"(<path d="M2 13c5-5 15-5 20 0l-2 3-4-1v-3c-2-1-6-1-8 0v3l-4 1z" fill="C"/>)"},
      {"reply", R"(<path d="M10 5L3 12l7 7v-4c5 0 8 1 11 5-1-6-4-10-11-11z" fill="C"/>)"},
      {"link_off", R"(<path d="M9 7H7a5 5 0 0 0 0 10h2M15 7h2a5 5 0 0 1 0 10h-2" fill="none" stroke="C" stroke-width="1.8"/>)"
                   R"(<path d="M4 4l16 16" stroke="C" stroke-width="1.8"/>)"},
      {"chat2", R"(<path d="M4 4h16v12H9l-5 4z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
                R"(<path d="M8 9h8M8 12h5" stroke="C" stroke-width="1.6"/>)"},
      {"file_transfer", R"(<path d="M4 8h13l-3-3M20 16H7l3 3" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"},
      {"arrow", R"(<path d="M4 12h14M13 6l6 6-6 6" fill="none" stroke="C" stroke-width="2"/>)"},
      {"delete", R"(<path d="M5 7h14M10 7V4h4v3M7 7l1 13h8l1-13" fill="none" stroke="C" stroke-width="1.8"/>)"},
      {"folder_new", R"(<path d="M3 6h6l2 2h10v11H3z" fill="none" stroke="C" stroke-width="1.8"/><path d="M12 11v6M9 14h6" stroke="C" stroke-width="1.8"/>)"},
      {"move_file", R"(<path d="M6 3h8l4 4v14H6z" fill="none" stroke="C" stroke-width="1.8"/><path d="M9 14h6M13 11l3 3-3 3" fill="none" stroke="C" stroke-width="1.8"/>)"},
      {"transfer", R"(<path d="M7 4v16M3 16l4 4 4-4M17 20V4M13 8l4-4 4 4" fill="none" stroke="C" stroke-width="1.8"/>)"},
      {"mic", R"(<rect x="9" y="3" width="6" height="11" rx="3" fill="C"/><path d="M6 11a6 6 0 0 0 12 0M12 17v4" fill="none" stroke="C" stroke-width="1.8"/>)"},
  };
  return m;
}

}  // namespace

QIcon cmIcon(const QString& name, const QColor& tint, int size) {
  // An unknown name gives an empty body, and the icon stays fully transparent.
  QString body = svgs().value(name);
  // Twice the pixels at ratio 2: size 24 makes a 48 x 48 pixmap that is still painted in 24 x 24
  // coordinates.
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  if (!body.isEmpty()) {
    // The quotes belong to the search text: the "phone" path contains the curve command C10, which
    // must stay as it is.
    body.replace(QStringLiteral("\"C\""), QStringLiteral("\"%1\"").arg(tint.name(QColor::HexRgb)));
    QSvgRenderer r(QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">%1</svg>)")
                       .arg(body)
                       .toUtf8());
    // The painter ends with this block, before the pixmap is handed to the icon.
    QPainter p(&pm);
    r.render(&p, QRectF(0, 0, size, size));
  }
  return QIcon(pm);
}

}  // namespace kestrune
