/*
 * Shows the service state as a dot and a text, and feeds that state from a one-second poll. Each
 * poll parses the core's status text and writes it to the global state, whose change signal runs
 * rebuild; the stop-service flag triggers rebuild the same way. The poll therefore never touches
 * the labels itself. The link starts a coroutine that clears the stop-service option.
 */
#include "home/online_status_widget.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "kestrune/json_depth.h"
#include "platform/periodic.h"
#include "runtime/registry.h"

namespace kestrune {

namespace {

const QColor kOrange(0xF5, 0x85, 0x3B);
const QColor kGreen(0x32, 0xBE, 0xA6);
const QColor kRed(0xE0, 0x4F, 0x5F);

bool incomingOnly(AppInstance& app) {
  try {
    // An unbound core or a failing call counts as not incoming-only, which gives the ordinary
    // layout.
    return app.platformFFI().isBound() && app.platformFFI().bind().isIncomingOnly();
  } catch (const std::exception&) {
    return false;
  }
}

// The dot: 8 across, centred in its box.
class Dot : public QWidget {
 public:
  // Keeps a pointer rather than a copy: the owner changes the colour behind it and then calls
  // update(), so the colour must stay at the same address.
  explicit Dot(const QColor* color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(*color_);
    p.drawEllipse(QRectF(4, 4, 8, 8));
  }

 private:
  const QColor* color_;
};

// Stopped: asks the administrator first in an installed build, then lifts the user's stop.
Task<void> startService(AppInstance* app) {
  // Stays false when the query throws, in which case the option is cleared without asking for
  // permission.
  bool installed = false;
  try {
    installed = app->platformFFI().bind().mainIsInstalled();
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("mainIsInstalled failed: ") + QString::fromUtf8(e.what());
  }
  // A refused permission ends here with the option untouched.
  if (installed && !co_await callMainCheckSuperUserPermission(*app)) co_return;
  co_await mainSetBoolOption(*app, QStringLiteral("stop-service"), false);
}

}  // namespace

// Example: {"status_num":1,"video_conn_count":2} gives ready with 2 connections, while
// {"status_num":-1} gives notReady with no count. A status_num written as "1" or 1.0 is not an
// integer and yields none.
std::optional<ConnectStatus> parseConnectStatus(const QString& text) {
  const nlohmann::json j = parseJsonOrDiscarded(text.toStdString());
  if (!j.is_object()) return std::nullopt;
  auto num = j.find("status_num");
  if (num == j.end() || !num->is_number_integer()) return std::nullopt;
  ConnectStatus s;
  const auto n = num->get<int64_t>();
  s.status = n == 0 ? SvcStatus::connecting : n == 1 ? SvcStatus::ready : SvcStatus::notReady;
  if (auto v = j.find("video_conn_count"); v != j.end() && v->is_number_integer()) s.videoConnCount = v->get<int>();
  return s;
}

OnlineStatusWidget::OnlineStatusWidget(AppInstance& app, std::function<void()> onSvcStatusChanged, QWidget* parent)
    : QWidget(parent), app_(app), onSvcStatusChanged_(std::move(onSvcStatusChanged)) {
  setObjectName(QStringLiteral("OnlineStatusWidget"));
  stopService_ = app.registry().tryFind<Obs<bool>>(QStringLiteral("stop-service"));
  // The fallback starts as not stopped and means stopService_ is never null, which rebuild relies
  // on.
  if (!stopService_) stopService_ = std::make_shared<Obs<bool>>(false);
  const bool incoming = incomingOnly(app);
  // Incoming-only puts the link on a row of its own below the text, so the height is left free
  // there.
  if (!incoming) setFixedHeight(42);

  auto* outer = new QVBoxLayout(this);
  // Incoming-only, the line sits in the left pane's column, which has its own margin at the left.
  outer->setContentsMargins(incoming ? 0 : 8, 0, 8, 0);
  outer->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  dotBox_ = new Dot(&dot_, this);
  dotBox_->setObjectName(QStringLiteral("statusDot"));
  text_ = plainLabel(this);
  text_->setObjectName(QStringLiteral("statusText"));
  QFont f = text_->font();
  f.setPixelSize(13);
  text_->setFont(f);
  link_ = plainLabel(this);
  link_->setObjectName(QStringLiteral("startServiceLink"));
  link_->setFont(f);
  // linkActivated needs rich text with an anchor, so the translated text is escaped before it goes
  // into the markup. The href value is not read.
  link_->setTextFormat(Qt::RichText);
  link_->setText(QStringLiteral("<a href=\"start\">%1</a>").arg(translate(app, QStringLiteral("Start service")).toHtmlEscaped()));
  link_->setCursor(Qt::PointingHandCursor);
  AppInstance* a = &app;
  // Captures the app and not the widget, so a start under way can finish after the widget is gone.
  connect(link_, &QLabel::linkActivated, this, [a] {
    startService(a).future().then([](const Future<void>& f) {
      if (f.hasError()) qDebug().noquote() << QStringLiteral("start service failed: ") + QString::fromStdString(f.errorText());
    });
  });
  row->addWidget(dotBox_);
  row->addWidget(text_);
  if (incoming) {
    text_->setFixedWidth(226);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addWidget(link_);
  } else {
    row->addWidget(link_);
    row->addStretch(1);
    outer->addLayout(row);
  }

  connect(stopService_.get(), &ObservableBase::changed, this, &OnlineStatusWidget::rebuild);
  connect(&app.stateGlobal().svcStatus, &ObservableBase::changed, this, &OnlineStatusWidget::rebuild);
  rebuild();
  QPointer<OnlineStatusWidget> self(this);
  timer_ = periodicImmediate(
      std::chrono::milliseconds(1000),
      [self]() -> Future<void> {
        // The tick checks the widget first and reports a finished poll when it no longer exists.
        if (!self) return Future<void>::ready();
        return self->updateStatus();
      },
      this);
}

Task<void> OnlineStatusWidget::updateStatus() {
  QPointer<OnlineStatusWidget> self(this);
  if (!app_.platformFFI().isBound()) co_return;
  const QString text = co_await app_.platformFFI().bind().mainGetConnectStatus();
  // The widget may be destroyed while the call is awaited, and app_ is its member, so this check
  // must come before any further use of members.
  if (!self) co_return;
  const auto s = parseConnectStatus(text);
  if (!s) co_return;
  StateGlobal& sg = app_.stateGlobal();
  sg.svcStatus.set(s->status);
  // A status without a usable count leaves the last published one in place.
  if (s->videoConnCount) sg.videoConnCount.set(*s->videoConnCount);
}

void OnlineStatusWidget::rebuild() {
  // Stopped outranks whatever the core reports: stopped with status ready still shows orange and
  // "Service is not running".
  const bool stopped = stopService_->get();
  const SvcStatus s = app_.stateGlobal().svcStatus.get();
  dot_ = stopped || s == SvcStatus::connecting ? kOrange : s == SvcStatus::ready ? kGreen : kRed;
  // Also runs during the constructor's own rebuild, so the callback must cope with being called
  // before its owner holds the widget. The dot colour is already new at this point, the text is
  // not.
  if (onSvcStatusChanged_) onSvcStatusChanged_();
  QString key = stopped                        ? QStringLiteral("Service is not running")
                : s == SvcStatus::connecting   ? QStringLiteral("connecting_status")
                : s == SvcStatus::notReady     ? QStringLiteral("not_ready_status")
                                               : QStringLiteral("Ready");
  text_->setText(translate(app_, key));
  link_->setVisible(stopped);
  dotBox_->update();
}

}  // namespace kestrune
