#include "session/toolbar/resolutions.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
#include "common/plain_text.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "runtime/registry.h"
#include "kestrune/json_depth.h"

namespace kestrune::toolbar {

namespace {
QString sizeText(int w, int h) { return QString("%1x%2").arg(w).arg(h); }
}  // namespace

QLineEdit* resolutionInput(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFixedWidth(42);
  e->setMaxLength(4);
  e->setFrame(false);
  e->setTextMargins(3, 3, 3, 3);
  e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), e));
  e->setInputMethodHints(Qt::ImhDigitsOnly);
  return e;
}

void ResolutionsMenuState::readLocalResolution() {
  if (localRead_ || !env_->ffi) return;
  localRead_ = true;
  auto& b = env_->ffi->bridge();
  bool wayland = false;
  try {
    wayland = b.mainCurrentIsWayland();
  } catch (const std::exception&) {
  }
  if (wayland) {
    if (auto f = env_->currentScreenFrame ? env_->currentScreenFrame() : std::nullopt)
      localResolution = Resolution{int(f->width()), int(f->height())};
    return;
  }
  localResolution.reset();
  QString text;
  try {
    text = b.mainGetMainDisplay();
  } catch (const std::exception&) {
    return;
  }
  if (text.isEmpty()) return;
  try {
    const auto j = parseJson(text.toStdString());
    if (j.contains("w") && j.contains("h")) localResolution = Resolution{j["w"].get<int>(), j["h"].get<int>()};
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to decode " + logQuote(text) + ", " + e.what();
  }
}

std::optional<QSize> ResolutionsMenuState::currentSize() const {
  if (!env_->ffi) return std::nullopt;
  const FfiModel& fm = *env_->ffi->ffiModel;
  if (!fm.rect) return std::nullopt;
  const double scale = fm.pi.scaleOfDisplay(fm.pi.currentDisplay);
  return QSize(int(fm.rect->width() / scale), int(fm.rect->height() / scale));
}

void ResolutionsMenuState::setGroupValue() {
  if (!env_->ffi) return;
  const FFI& ffi = *env_->ffi;
  const int d = ffi.ffiModel->pi.currentDisplay;
  if (d == -1) return;
  const auto last = env_->lastResolution ? env_->lastResolution(ffi.id, d) : std::nullopt;
  if (last && *last == "custom") {
    groupValue = "custom";
    return;
  }
  const QSize s = currentSize().value_or(QSize(0, 0));
  groupValue = sizeText(s.width(), s.height());
}

std::optional<Resolution> ResolutionsMenuState::bestFit() const {
  if (!localResolution || !env_->ffi) return std::nullopt;
  const FfiModel& fm = *env_->ffi->ffiModel;
  if (fm.isVirtualDisplayResolution()) return localResolution;
  for (const auto& r : fm.pi.resolutions)
    if (r == *localResolution) return r;
  return std::nullopt;
}

bool ResolutionsMenuState::isRemoteResolutionFitLocal() const {
  if (!localResolution) return true;
  const auto best = bestFit();
  if (!best) return true;
  const QSize cur = currentSize().value_or(QSize(0, 0));
  return best->width == cur.width() && best->height == cur.height();
}

void ResolutionsMenuState::onChanged(const std::optional<QString>& value) {
  if (!env_->ffi) return;
  const FFI& ffi = *env_->ffi;
  const int d = ffi.ffiModel->pi.currentDisplay;
  if (d == -1) return;
  if (env_->setLastResolution) env_->setLastResolution(ffi.id, d, value);
  if (!value) return;
  std::optional<int> w, h;
  auto number = [](const QString& t) -> std::optional<int> {
    bool ok = false;
    const int v = t.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
  };
  if (*value == "custom") {
    w = number(customWidth.value_or(QString()));
    h = number(customHeight.value_or(QString()));
  } else {
    const QStringList parts = value->split('x');
    if (parts.size() == 2) w = number(parts[0]), h = number(parts[1]);
  }
  if (!w || !h) return;
  if (const auto cur = currentSize(); cur && cur->width() == *w && cur->height() == *h) return;
  changeResolution(*w, *h);
}

Future<void> ResolutionsMenuState::changeResolution(int width, int height) {
  if (!env_->ffi || env_->ffi->ffiModel->pi.currentDisplay == -1) return Future<void>::ready();
  return [](std::shared_ptr<const DisplayMenuEnv> env, std::shared_ptr<ScreenAdjustor> adjustor, int w,
            int h) -> Task<void> {
    QPointer<FFI> ffi(env->ffi);
    try {
      co_await ffi->bridge().sessionChangeResolution(ffi->sessionId, ffi->ffiModel->pi.currentDisplay, w, h);
    } catch (const std::exception& e) {
      qDebug().noquote() << "change resolution: " << e.what();
      co_return;
    }
    if (!ffi) co_return;
    co_await delay(kAdjustDelayMs, ffi);
    if (!ffi) co_return;
    const auto& rect = ffi->ffiModel->rect;
    if (!rect || rect->width() != w || rect->height() != h || !adjustor) co_return;
    if (co_await adjustor->isWindowCanBeAdjusted()) co_await adjustor->doAdjustWindow();
  }(env_, adjustor_, width, height);
}

std::optional<QList<TMenuEntry>> ResolutionsMenuState::entries() {
  if (!env_->ffi) return std::nullopt;
  FFI* ffi = env_->ffi;
  const FfiModel& fm = *ffi->ffiModel;
  const PeerInfo& pi = fm.pi;
  const bool virtualDisplay = fm.isVirtualDisplayResolution();
  if (!fm.keyboard() || pi.currentDisplay == -1 || (!virtualDisplay && pi.resolutions.size() < 2)) return std::nullopt;
  const DisplayMenuEnv& env = *env_;
  auto self = shared_from_this();
  QList<TMenuEntry> out;
  const auto display = pi.tryGetDisplayIfNotAllDisplay();
  const bool originalOffered = fm.isOriginalResolutionSet() && !fm.isOriginalResolution();
  if (display && originalOffered &&
      pi.resolutions.contains(Resolution{display->originalWidth, display->originalHeight})) {
    const int w = display->originalWidth, h = display->originalHeight;
    out.append(TTextMenu{env.tr("resolution_original_tip") + " " + sizeText(w, h),
                         [self, w, h] { self->changeResolution(w, h); }});
  }
  const bool fits = isRemoteResolutionFitLocal();
  if (!fits && localResolution) {
    out.append(TTextMenu{env.tr("resolution_fit_local_tip") + " " +
                             sizeText(localResolution->width, localResolution->height),
                         [self] {
                           if (auto best = self->bestFit()) self->changeResolution(best->width, best->height);
                         }});
  }
  if (virtualDisplay) {
    if (const auto cur = currentSize()) {
      if (!customWidth) customWidth = QString::number(cur->width());
      if (!customHeight) customHeight = QString::number(cur->height());
    }
    ToolbarSession* session = env.session;
    const QString label = env.tr("resolution_custom_tip");
    const bool selected = groupValue == "custom";
    out.append(TWidgetMenu{[self, session, label, selected](QMenu* menu) -> QWidget* {
      auto* row = new QWidget(menu);
      row->setObjectName("customResolution");
      auto* lay = new QHBoxLayout(row);
      lay->setContentsMargins(12, 2, 12, 2);
      auto* radio = new QRadioButton(label + " ", row);
      radio->setChecked(selected);
      auto* w = resolutionInput(row);
      w->setObjectName("customWidth");
      w->setText(self->customWidth.value_or(QString()));
      auto* h = resolutionInput(row);
      h->setObjectName("customHeight");
      h->setText(self->customHeight.value_or(QString()));
      lay->addWidget(radio);
      lay->addWidget(w);
      lay->addWidget(plainLabel(" x ", row));
      lay->addWidget(h);
      lay->addStretch();
      QObject::connect(w, &QLineEdit::textChanged, row, [self](const QString& t) { self->customWidth = t; });
      QObject::connect(h, &QLineEdit::textChanged, row, [self](const QString& t) { self->customHeight = t; });
      QPointer<QMenu> m(menu);
      auto choose = [self, session, m] {
        menuDismissCallback(session);
        if (m) m->close();
        self->onChanged(QString("custom"));
      };
      QObject::connect(radio, &QRadioButton::clicked, row, choose);
      QObject::connect(w, &QLineEdit::returnPressed, row, choose);
      QObject::connect(h, &QLineEdit::returnPressed, row, choose);
      return row;
    }});
  }
  if (originalOffered || !fits || virtualDisplay) out.append(TTextMenu{QString(), {}, {}, true});
  for (const auto& r : pi.resolutions) {
    const QString v = sizeText(r.width, r.height);
    out.append(TRadioMenu{v, v, groupValue, [self](std::optional<QString> value) { self->onChanged(value); }});
  }
  return out;
}

bool showVirtualDisplayMenu(const DisplayMenuEnv& env) {
  if (!env.ffi) return false;
  const PeerInfo& pi = env.ffi->ffiModel->pi;
  return pi.platform == "Windows" && pi.isInstalled() &&
         (pi.isKestruneIdd() || pi.isAmyuniIdd());
}

namespace {

// Enabled while privacy mode is off (and `extra` holds), following the state as it changes.
void followPrivacy(QObject* target, std::function<void(bool)> setEnabled, std::shared_ptr<Obs<QString>> privacy,
                   bool extra) {
  setEnabled(extra && (!privacy || privacy->get().isEmpty()));
  if (privacy)
    QObject::connect(privacy.get(), &ObservableBase::changed, target, [setEnabled, privacy, extra] {
      setEnabled(extra && privacy->get().isEmpty());
    });
}

}  // namespace

QList<TMenuEntry> virtualDisplayMenuChildren(const DisplayMenuEnv& env) {
  if (!showVirtualDisplayMenu(env)) return {};
  QPointer<FFI> ffi(env.ffi);
  const PeerInfo& pi = ffi->ffiModel->pi;
  std::shared_ptr<Obs<QString>> privacy =
      env.registry ? env.registry->tryFind<Obs<QString>>(SessionPrivacyModeState::tag(ffi->id)) : nullptr;
  ToolbarSession* session = env.session;
  auto toggle = [ffi, session](int index, bool on) {
    menuDismissCallback(session);
    if (ffi) ffi->bridge().sessionToggleVirtualDisplay(ffi->sessionId, index, on);
  };
  auto plainAction = [privacy, toggle](const QString& label, bool checkable, bool checked, int index, bool extra,
                                       const char* name) {
    return TWidgetMenu{[=](QMenu* menu) -> QWidget* {
      QAction* a = menu->addAction(label);
      a->setObjectName(name);
      a->setCheckable(checkable);
      a->setChecked(checked);
      followPrivacy(a, [a](bool on) { a->setEnabled(on); }, privacy, extra);
      QObject::connect(a, &QAction::triggered, a, [toggle, index, checkable](bool on) {
        toggle(index, checkable ? on : false);
      });
      return nullptr;
    }};
  };
  QList<TMenuEntry> out;
  if (pi.isKestruneIdd()) {
    const QList<int> plugged = pi.KestruneVirtualDisplays();
    for (int i = 1; i <= 4; ++i)
      out.append(plainAction(env.tr("Virtual display") + " " + QString::number(i), true, plugged.contains(i), i, true,
                             "virtualDisplay"));
    out.append(TTextMenu{QString(), {}, {}, true});
    out.append(plainAction(env.tr("Plug out all"), false, false, -1, true, "plugOutAll"));
  } else {
    const int n = pi.amyuniVirtualDisplayCount();
    out.append(TWidgetMenu{[privacy, toggle, n](QMenu* menu) -> QWidget* {
      auto* row = new QWidget(menu);
      row->setObjectName("amyuniRow");
      auto* lay = new QHBoxLayout(row);
      lay->setContentsMargins(12, 2, 12, 2);
      auto button = [&](const char* asset, const char* name, bool extra, bool on) {
        auto* b = new QToolButton(row);
        b->setObjectName(name);
        b->setIcon(toolbarIcon(asset, Qt::gray, 20));
        b->setAutoRaise(true);
        followPrivacy(b, [b](bool e) { b->setEnabled(e); }, privacy, extra);
        QObject::connect(b, &QToolButton::clicked, b, [toggle, on] { toggle(0, on); });
        return b;
      };
      lay->addWidget(button("assets/minus.svg", "removeVirtualDisplay", n != 0, false));
      auto* count = plainLabel(QString::number(n), row);
      count->setObjectName("virtualDisplayCount");
      count->setAlignment(Qt::AlignCenter);
      count->setMinimumWidth(24);
      lay->addWidget(count);
      lay->addWidget(button("assets/plus.svg", "addVirtualDisplay", n != 4, true));
      lay->addStretch();
      return row;
    }});
    out.append(TTextMenu{QString(), {}, {}, true});
    out.append(plainAction(env.tr("Plug out all"), false, false, -1, n != 0, "plugOutAll"));
  }
  return out;
}

}  // namespace kestrune::toolbar
