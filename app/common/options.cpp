/*
 * Turns option texts into switches and back, and blocks parts of the UI while a remote mouse is
 * active. Reading and writing share one rule chosen by the option's key, and thin wrappers apply
 * it to the values of an instance. For the blocking, shouldBeBlocked writes its answer into an
 * observable flag. followBlock reacts to that flag by shutting an InputGate and changing widget
 * attributes, while RemoteBlock starts the check when the pointer enters and clears the flag when
 * it leaves.
 */
#include "common/options.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QWidget>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "runtime/task.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"

namespace kestrune {

namespace {
// Keys for which an empty text means off; they need an explicit "Y" to be on.
bool isOffByDefault(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}
}  // namespace

// An empty text reads as the default of its key: "enable-x" gives true, because it is not "N", and
// "allow-x" gives false, because it is not "Y". Keys of neither kind are on unless they hold "N".
bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  if (isOffByDefault(key)) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

// The inverse of option2bool: each text returned here reads back as the same switch, also when it
// is empty. Turning "enable-x" on gives "" in a normal client and "Y" in a custom one. The two
// punch keys skip the first rule and reach the last line, so they get an explicit "Y" or "N".
QString bool2option(const QString& key, bool on, bool customClient) {
  if (key.startsWith(QLatin1String("enable-")) && key != QLatin1String("enable-udp-punch") &&
      key != QLatin1String("enable-ipv6-punch"))
    return on ? defaultOptionYes(customClient) : QStringLiteral("N");
  if (isOffByDefault(key)) return on ? QStringLiteral("Y") : defaultOptionNo(customClient);
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QString defaultOptionYes(bool c) { return c ? QStringLiteral("Y") : QString(); }
QString defaultOptionNo(bool c) { return c ? QStringLiteral("N") : QString(); }
QString defaultOptionLang(bool c) { return c ? QStringLiteral("default") : QString(); }
QString defaultOptionWhitelist(bool c) { return c ? QStringLiteral(",") : QString(); }
QString defaultOptionApproveMode(bool c) { return c ? QStringLiteral("password-click") : QString(); }
QString defaultOptionAccessMode(bool c) { return c ? QStringLiteral("custom") : QString(); }

QString bool2option(AppInstance& app, const QString& key, bool on) {
  return bool2option(key, on, app.isCustomClient());
}
QString defaultOptionYes(AppInstance& app) { return defaultOptionYes(app.isCustomClient()); }
QString defaultOptionNo(AppInstance& app) { return defaultOptionNo(app.isCustomClient()); }
QString defaultOptionLang(AppInstance& app) { return defaultOptionLang(app.isCustomClient()); }
QString defaultOptionWhitelist(AppInstance& app) { return defaultOptionWhitelist(app.isCustomClient()); }
QString defaultOptionApproveMode(AppInstance& app) { return defaultOptionApproveMode(app.isCustomClient()); }
QString defaultOptionAccessMode(AppInstance& app) { return defaultOptionAccessMode(app.isCustomClient()); }

Future<bool> mainGetBoolOption(AppInstance& app, const QString& key) {
  // The lambda captures nothing and takes the key by value: parameters are copied into the
  // coroutine frame, while captures would die with the temporary lambda at the first suspension.
  // The instance stays a reference and must outlive the task.
  return [](AppInstance& a, QString k) -> Task<bool> {
    QString v = co_await a.platformFFI().bind().mainGetOption(k);
    co_return option2bool(k, v);
  }(app, key);
}

bool mainGetBoolOptionSync(AppInstance& app, const QString& key) {
  return option2bool(key, app.platformFFI().bind().mainGetOptionSync(key));
}

bool mainGetLocalBoolOptionSync(AppInstance& app, const QString& key) {
  return option2bool(key, app.platformFFI().bind().mainGetLocalOption(key));
}

Future<void> mainSetBoolOption(AppInstance& app, const QString& key, bool on) {
  return app.platformFFI().bind().mainSetOption(key, bool2option(app, key, on));
}

Future<void> mainSetLocalBoolOption(AppInstance& app, const QString& key, bool on) {
  return app.platformFFI().bind().mainSetLocalOption(key, bool2option(app, key, on));
}

bool isOptionFixed(AppInstance& app, const QString& key) { return app.platformFFI().bind().mainIsOptionFixed(key); }

namespace {
// Not the rule of option2bool, which would read an empty "disable-" option as on. Here only "Y"
// counts.
bool buildinIsY(AppInstance& app, const char* key) {
  return app.platformFFI().bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
}
}  // namespace

bool isUnlockPinDisabled(AppInstance& app) { return buildinIsY(app, "disable-unlock-pin"); }
bool isChangeIdDisabled(AppInstance& app) { return buildinIsY(app, "disable-change-id"); }
bool isChangePermanentPasswordDisabled(AppInstance& app) {
  return buildinIsY(app, "disable-change-permanent-password");
}

bool whitelistNotEmpty(AppInstance& app) {
  QString w = app.platformFFI().bind().mainGetOptionSync(QStringLiteral("whitelist"));
  // A lone comma is what defaultOptionWhitelist gives for a custom client, so it counts as no
  // whitelist.
  return !w.isEmpty() && w != QLatin1String(",");
}

bool isInputSourceUi(AppInstance& app) {
  return app.stateGlobal().getInputSource() == QLatin1String("Input source 2");
}

// The control permission decides first, then the access mode, then the single option. A permission
// text other than "true" or "false" leaves the decision to the next step.
Future<bool> canBeBlocked(AppInstance& app) {
  return [](AppInstance& a) -> Task<bool> {
    KestruneImpl& b = a.platformFFI().bind();
    QString byPermissions = co_await b.mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
    if (byPermissions == QLatin1String("true")) co_return false;
    if (byPermissions == QLatin1String("false")) co_return true;
    QString accessMode = co_await b.mainGetOption(QStringLiteral("access-mode"));
    QString allow = co_await b.mainGetOption(QStringLiteral("allow-remote-config-modification"));
    if (accessMode == QLatin1String("view")) co_return true;
    if (accessMode == QLatin1String("full")) co_return false;
    // With access mode "custom" and an empty option text, option2bool gives false for this
    // "allow-" key, so the result is true: the settings may be blocked.
    co_return !option2bool(QStringLiteral("allow-remote-config-modification"), allow);
  }(app);
}

// With now at 1000, a mouse time of 900 blocks (100 < 120) and one of 880 does not (120 is not
// below 120). A mouse time later than now gives a negative difference and blocks too.
bool mouseTimeBlocks(int64_t nowMs, double mouseTimeMs) { return double(nowMs) - mouseTimeMs < 120; }

// The returned future completes once the timer is started, not when the flag is set; watch `block`
// for the answer. A check that says no clears the flag and ends the run without any wait.
Future<void> shouldBeBlocked(AppInstance& app, Obs<bool>& block, BlockCheck check) {
  // Turns null when the flag is destroyed, so it is tested after a suspension before the flag is
  // touched.
  QPointer<QObject> guard(&block);
  return [](AppInstance& a, Obs<bool>* blk, QPointer<QObject> g, BlockCheck chk) -> Task<void> {
    if (chk) {
      bool may = co_await chk();
      if (!may) {
        if (g) blk->set(false);
        co_return;
      }
    }
    // Whole milliseconds, rounded toward negative infinity.
    int64_t micros = QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000;
    // Taken before the 120 ms wait, so a movement during the wait has a later time and counts as
    // blocking: 5000 against 5060 gives -60.
    int64_t now = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    co_await a.platformFFI().bind().mainCheckMouseTime();
    AppInstance* ap = &a;
    if (!g) co_return;
    QTimer::singleShot(120, g.data(), [ap, blk, g, now] {
      ap->platformFFI().bind().mainGetMouseTime().then(g.data(), [blk, now](const Future<double>& f) {
        // A failed reading leaves the flag as it was.
        if (f.hasValue()) blk->set(mouseTimeBlocks(now, f.get()));
      });
    });
  }(app, &block, guard, std::move(check));
}

namespace {

// While shut, no widget inside the child takes a key, a click or the focus: also the rows a
// rebuild adds later, which no setting made on the widgets of the moment would reach. It
// watches the events of the process only while shut, and acts on this child's widgets alone.
class InputGate : public QObject {
 public:
  explicit InputGate(QWidget* child) : QObject(child), child_(child) {}
  ~InputGate() override { setShut(false); }

  void setShut(bool shut) {
    // The same state twice changes nothing. Without an application object the call returns before
    // shut_ changes, so shut_ keeps telling whether the filter is installed.
    if (shut == shut_ || !QCoreApplication::instance()) return;
    shut_ = shut;
    if (shut)
      QCoreApplication::instance()->installEventFilter(this);
    else
      QCoreApplication::instance()->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::FocusIn:
        break;
      default:
        return false;
    }
    // A filter on the application also sees events for objects that are not widgets; they pass,
    // and the cast below relies on this test.
    if (!o->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(o);
    if (w != child_ && !child_->isAncestorOf(w)) return false;
    if (e->type() == QEvent::FocusIn) {
      // Tab may still walk into the child: the focus is given back at once.
      QPointer<QWidget> guard(w);
      // The focus change is still under way here, so clearing waits for the next turn of the event
      // loop. By then the focus may have moved on, hence the second look at hasFocus.
      QTimer::singleShot(0, w, [guard] {
        if (guard && guard->hasFocus()) guard->clearFocus();
      });
      return false;
    }
    return true;
  }

 private:
  QWidget* child_;
  bool shut_ = false;
};

// Follows `block`: the child takes no pointer input, no key and no focus while it holds.
void followBlock(Obs<bool>& block, QWidget* child) {
  // Read once while wiring: set the child's focus policy before this call, since a later change is
  // overwritten when the block ends.
  auto policy = std::make_shared<Qt::FocusPolicy>(child->focusPolicy());
  auto* gate = new InputGate(child);
  bind(block, child, [&block, child, policy, gate] {
    bool on = block.get();
    child->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    for (QWidget* w : child->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    child->setFocusPolicy(on ? Qt::NoFocus : *policy);
    gate->setShut(on);
    // The gate reacts to focus that arrives while shut; focus already inside the child has to be
    // taken away here.
    if (on && child->isAncestorOf(QApplication::focusWidget())) QApplication::focusWidget()->clearFocus();
  });
}

// Holds the child in a grid without margins and drives the flag from pointer enter and leave. The
// instance and the flag are kept as references, so both must outlive the widget.
class RemoteBlock : public QWidget {
 public:
  RemoteBlock(AppInstance& app, Obs<bool>& block, QWidget* child, bool mask, BlockCheck use)
      : app_(app), block_(block), use_(std::move(use)) {
    setObjectName(QStringLiteral("remoteBlock"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child, 0, 0);
    followBlock(block, child);
    if (mask) {
      auto* dim = new QWidget(this);
      dim->setObjectName(QStringLiteral("remoteBlockMask"));
      // The mask shares the grid cell with the child and lies above it because it is created
      // later. It must let the pointer through, as it is there only to dim.
      dim->setAttribute(Qt::WA_TransparentForMouseEvents);
      dim->setAutoFillBackground(true);
      QPalette p = dim->palette();
      p.setColor(QPalette::Window, QColor(0, 0, 0, 128));
      dim->setPalette(p);
      layout->addWidget(dim, 0, 0);
      bind(block, dim, [&block, dim] { dim->setVisible(block.get()); });
    }
  }

 protected:
  bool event(QEvent* e) override {
    // The future is dropped because the answer arrives through block_. use_ is passed as a copy,
    // so the check runs again on each entry.
    if (e->type() == QEvent::Enter) (void)shouldBeBlocked(app_, block_, use_);
    if (e->type() == QEvent::Leave) block_.set(false);
    return QWidget::event(e);
  }

 private:
  AppInstance& app_;
  Obs<bool>& block_;
  BlockCheck use_;
};

}  // namespace

// Returns the child itself, without a wrapper. Nothing here starts a check, so the caller has to
// drive the flag.
QWidget* preventMouseKeyBuilder(Obs<bool>& block, QWidget* child) {
  followBlock(block, child);
  return child;
}

QWidget* buildRemoteBlock(AppInstance& app, Obs<bool>& block, QWidget* child, bool mask, BlockCheck use) {
  return new RemoteBlock(app, block, child, mask, std::move(use));
}

}  // namespace kestrune
