// The rules of the session message box that do not depend on widgets: which buttons a
// type gets and in what order, what Enter and Escape do, its icon and colour, its tag,
// how its text is translated and where its links are.
#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

#include "common/env.h"

namespace kestrune {

enum class MsgBoxButton { JumpLink, Reconnect, Close, Cancel, Ok };

struct MsgBoxSpec {
  QList<MsgBoxButton> buttons;  // left to right
  bool submitOnEnter = false;   // onSubmit is set (there is an OK button)
  bool cancelOnEscape = false;  // onCancel is set (there is a Cancel button)
  bool submitClosesTab = false; // OK also closes the session's tab
};

// hasCancel: as given by the caller, or nothing for the type's default.
// hasReconnect: the caller gave both a reconnect function and a timeout.
MsgBoxSpec msgBoxSpec(const QString& type, const QString& title, const QString& link,
                      std::optional<bool> hasCancel, bool hasReconnect, bool portForwardWindow);

QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link);

enum class MsgBoxIcon { None, Error, Success, Hourglass, Shield, Info };
MsgBoxIcon msgBoxIconFor(const QString& type);
QColor msgBoxIconColor(const QString& type);

// "Failed...: detail" translated piece by piece; "<key>_tip rest" as the key's translation
// and the rest's; otherwise the whole text.
QString translateMsgBoxText(const QString& text, const TranslateFn& tr);

// One piece of a dialog text: plain, or a link as it appears in the text.
struct TextSpan {
  QString text;
  bool isLink = false;
};
QList<TextSpan> splitLinks(const QString& text);
// What a link opens: the link without its trailing punctuation.
QString linkTarget(const QString& link);
// Only http and https links are handed to the system.
bool isOpenableLink(const QString& link);
// The count-down button's label, e.g. "Reconnect (4s)".
QString countDownLabel(const QString& translatedLabel, int secondsLeft);

}  // namespace kestrune
