/*
 * Backs the services a user-interface instance reaches through its HostServices pointer:
 * process-level calls, screens, device identity, light or dark appearance, the wake lock, the
 * documents folder and window pictures. Channel calls run at once on the caller's thread, but
 * their replies are posted to the services object and arrive from its event loop. Screen lookups
 * and captures read the window hub that the services object creates. The appearance object filters
 * the application's events, so the application object has to exist first for palette changes to be
 * heard.
 */
#include "host_services_impl.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstdio>
#include <stdexcept>

namespace kestrune {

// The method runs before this returns, the reply later. An unknown method replies ok=false with
// "notImplemented"; the known ones reply ok=true, with an empty value unless their branch sets
// one.
void HostChannelImpl::invoke(const QString& method, const QVariant& args, HostReply reply) const {
  bool ok = true;
  QVariant value;
  if (method == QLatin1String("setWindowTheme")) {
    // Frames are drawn by the user interface itself (frameless windows): nothing to tell X11.
    qInfo().noquote() << "setWindowTheme" << args.toMap().value("themeName").toString();
  } else if (method == QLatin1String("bumpMouse")) {
    // Both offsets must convert to int. With only dx=5 given, the pointer stays put and the reply
    // is ok=true with the value false.
    QVariantMap m = args.toMap();
    bool okX = false, okY = false;
    int dx = m.value("dx").toInt(&okX), dy = m.value("dy").toInt(&okY);
    if (okX && okY) QCursor::setPos(QCursor::pos() + QPoint(dx, dy));
    value = okX && okY;
  } else if (method == QLatin1String("terminate")) {
    // Only the first request posts an exit; a repeat just gets its reply.
    if (!terminated_) {
      terminated_ = true;
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                Qt::QueuedConnection);
    }
  } else {
    ok = false;
    value = QStringLiteral("notImplemented");
  }
  if (reply)
    QMetaObject::invokeMethod(queue_, [reply, ok, value] { reply(ok, value); }, Qt::QueuedConnection);
}

namespace {
ScreenFrame frameOf(const QScreen* s) {
  return ScreenFrame{QRectF(s->geometry()), QRectF(s->availableGeometry()), s->devicePixelRatio()};
}
}  // namespace

// The primary screen leads the list, and the test in the loop keeps it from appearing twice.
QList<ScreenFrame> ScreenInfoImpl::screens() const {
  QList<ScreenFrame> list;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) list.append(frameOf(primary));
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) list.append(frameOf(s));
  return list;
}

// An unknown window gives empty rectangles and a scale of 0.0, which callers must check before
// dividing by it.
ScreenFrame ScreenInfoImpl::screenOfWindow(int windowId) const {
  QWidget* w = hub_.shell(windowId);
  QScreen* s = w ? w->screen() : nullptr;
  if (!s) return ScreenFrame{{}, {}, 0.0};
  return frameOf(s);
}

QString DeviceInfoImpl::computerName() const { return QSysInfo::machineHostName(); }
QString DeviceInfoImpl::systemGuid() const { return QString::fromLatin1(QSysInfo::machineUniqueId()); }

SystemAppearanceImpl::SystemAppearanceImpl(QObject* parent) : QObject(parent) {
  QByteArray env = qgetenv("KR_SYSTEM_APPEARANCE");
  if (env == "dark") override_ = true;
  if (env == "light") override_ = false;
  // Seeded before the filter goes in, so the first palette event is compared with the answer at
  // start.
  last_ = isDark();
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

bool SystemAppearanceImpl::isDark() const {
  if (override_) return *override_;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // Lightness runs from 0 to 255: #202020 has 32 and counts as dark, #f0f0f0 has 240 and counts as
  // light.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SystemAppearanceImpl::onChanged(QObject* context, std::function<void(bool)> fn) const {
  QObject::connect(this, &SystemAppearanceImpl::changed, context ? context : this, fn);
}

// An empty optional returns to the palette. Listeners hear only a changed answer, so forcing dark
// on a dark palette is silent.
void SystemAppearanceImpl::setOverride(std::optional<bool> dark) {
  override_ = dark;
  bool now = isDark();
  if (now != last_) {
    last_ = now;
    emit changed(now);
  }
}

bool SystemAppearanceImpl::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object also sees other objects' events, hence the test of watched.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
    bool now = isDark();
    if (now != last_) {
      last_ = now;
      emit changed(now);
    }
  }
  return QObject::eventFilter(watched, event);
}

// Holders are a set, not a count: acquiring twice under one name needs one release.
void WakeLockImpl::acquire(const QString& holder) const {
  bool was = isHeld();
  holders_.insert(holder);
  if (!was) qInfo().noquote() << "Keeping the screen awake";
}

void WakeLockImpl::release(const QString& holder) const {
  if (!holders_.remove(holder)) return;
  if (!isHeld()) qInfo().noquote() << "Letting the screen sleep";
}

HostServicesImpl::HostServicesImpl(QObject* parent)
    : QObject(parent),
      hub_(new WindowHubImpl(this)),
      appearance_(new SystemAppearanceImpl(this)),
      channel_(this),
      screens_(*hub_) {}

HostServicesImpl::~HostServicesImpl() = default;

QString HostServicesImpl::documentsDir() const {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Throwing keeps an empty path from being joined to a file name, which would then point
  // somewhere else.
  if (dir.isEmpty()) throw std::runtime_error("the platform names no documents folder");
  return dir;
}

// Returns only the paths that were written; a window that fails is logged and the rest still go
// on. Names come from the window id, so a later round replaces win-3.png.
QStringList HostServicesImpl::captureWindows(const QString& dir) const {
  QStringList written;
  if (!QDir().mkpath(dir)) {
    qWarning().noquote() << "Cannot make the screenshot folder" << dir;
    return written;
  }
  for (WindowShell* shell : hub_->shells()) {
    if (!shell->isVisible()) continue;
    QString path = QDir(dir).filePath(QStringLiteral("win-%1.png").arg(shell->id()));
    // Written beside and renamed, so a reader never sees half a picture.
    QString part = path + QStringLiteral(".part");
    // The format is named because the .part ending does not tell it. std::rename replaces an
    // existing picture, which QFile::rename would refuse to do.
    if (shell->grab().save(part, "PNG") && std::rename(part.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0)
      written.append(path);
    else
      qWarning().noquote() << "Cannot write" << path;
  }
  return written;
}

}  // namespace kestrune
