/*
 * Derives a session message box's buttons, keys, icon and colour from its type, title and link,
 * and prepares its text, all without widgets or stored state. The type is matched
 * case-sensitively, sometimes whole and sometimes by a part of it, so one type can meet several
 * rules and their order matters. A dialog text goes through translateMsgBoxText, then splitLinks;
 * linkTarget trims each link found, and isOpenableLink decides whether it may be opened.
 */
#include "common/msgbox_rules.h"

#include <QRegularExpression>

namespace kestrune {

// Type "error" with no link gives just OK, and Escape is unset. Type
// "custom-nook-nocancel-hasclose" gives just Close, with neither key set.
MsgBoxSpec msgBoxSpec(const QString& type, const QString& title, const QString& link,
                      std::optional<bool> hasCancel, bool hasReconnect, bool portForwardWindow) {
  MsgBoxSpec spec;
  const bool ok = !(type == QLatin1String("connecting") || type == QLatin1String("success") ||
                    type.contains(QLatin1String("nook")));
  // A value from the caller wins even over "nocancel" in the type.
  const bool cancel = hasCancel.value_or(!(type.contains(QLatin1String("error")) ||
                                           type.contains(QLatin1String("nocancel")) ||
                                           type == QLatin1String("restarting")));
  // Each button goes to the front, so the one added last stands first.
  if (ok) spec.buttons.prepend(MsgBoxButton::Ok);
  if (cancel) spec.buttons.prepend(MsgBoxButton::Cancel);
  if (type.contains(QLatin1String("hasclose"))) spec.buttons.prepend(MsgBoxButton::Close);
  // Compares the untranslated title, so callers must pass the English key.
  if (hasReconnect && title == QLatin1String("Connection Error")) spec.buttons.prepend(MsgBoxButton::Reconnect);
  if (!link.isEmpty()) spec.buttons.prepend(MsgBoxButton::JumpLink);
  spec.submitOnEnter = ok;
  spec.cancelOnEscape = cancel;
  spec.submitClosesTab = !type.contains(QLatin1String("custom")) && !portForwardWindow;
  return spec;
}

QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link) {
  return sessionId.toString(QUuid::WithoutBraces) + '-' + type + '-' + title + '-' + text + '-' + link;
}

// A type containing both "error" and "info" ends as Info.
MsgBoxIcon msgBoxIconFor(const QString& type) {
  MsgBoxIcon icon = MsgBoxIcon::None;
  // Later rows win.
  if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) icon = MsgBoxIcon::Error;
  if (type.contains(QLatin1String("success"))) icon = MsgBoxIcon::Success;
  if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook"))
    icon = MsgBoxIcon::Hourglass;
  if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) icon = MsgBoxIcon::Shield;
  if (type.contains(QLatin1String("info"))) icon = MsgBoxIcon::Info;
  return icon;
}

// Here the first match wins, so success is tested before error to agree with the icon.
QColor msgBoxIconColor(const QString& type) {
  if (type == QLatin1String("input-password") || type == QLatin1String("custom-os-password"))
    return QColor::fromRgba(0xFFAD448E);
  if (type.contains(QLatin1String("success"))) return QColor::fromRgba(0xFF32BEA6);
  if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password"))
    return QColor::fromRgba(0xFFE04F5F);
  return QColor::fromRgba(0xFF2C8CFF);
}

QString translateMsgBoxText(const QString& text, const TranslateFn& tr) {
  // Every piece is looked up separately: "Failed: a: b" makes three lookups, rejoined with ": ".
  if (text.startsWith(QLatin1String("Failed")) && text.indexOf(QLatin1String(": ")) > 0) {
    QStringList pieces = text.split(QStringLiteral(": "));
    for (auto& p : pieces) p = tr(p);
    return pieces.join(QStringLiteral(": "));
  }
  const QStringList words = text.split(QLatin1Char(' '));
  if (words.size() >= 2 && words.first().endsWith(QLatin1String("_tip"))) {
    // The rest is cut from the original text, not joined from words, so its spacing survives. A
    // lone "x_tip" has one word and is looked up whole below.
    const QString first = words.first();
    return tr(first) + ' ' + tr(text.mid(first.size() + 1));
  }
  return tr(text);
}

// The spans joined in order give back the text exactly; an empty text gives no spans. A link runs
// to the next white space, so it still carries punctuation.
QList<TextSpan> splitLinks(const QString& text) {
  const QRegularExpression linkPattern(QStringLiteral("(https?://[^\\s]+)"));
  QList<TextSpan> spans;
  qsizetype at = 0;
  auto it = linkPattern.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() > at) spans.append({text.mid(at, m.capturedStart() - at), false});
    spans.append({m.captured(), true});
    at = m.capturedEnd();
  }
  if (at < text.size()) spans.append({text.mid(at), false});
  return spans;
}

// Removes only the run at the very end: "a.b?!" becomes "a.b".
QString linkTarget(const QString& link) {
  const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
  QString target = link;
  return target.remove(trailing);
}

bool isOpenableLink(const QString& link) {
  // Strict mode rejects a malformed address where the default mode would try to repair it.
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString countDownLabel(const QString& translatedLabel, int secondsLeft) {
  return translatedLabel + QStringLiteral(" (") + QString::number(secondsLeft) + QStringLiteral("s)");
}

}  // namespace kestrune
