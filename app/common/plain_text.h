// The rule for outside text: whatever a peer, the core (translations included), a plugin
// catalogue or the account server hands over is shown as plain text, never through the
// toolkit's rich-text guess (an "<img src=/dev/zero>" name would be read without end).
// Every label the App makes is plain (plainLabel, or setTextFormat(Qt::PlainText) in a label
// class); tooltips and tip texts go through plainToolTip. markupLabel is the one door for
// markup, and only for texts the App writes itself, quoting outside parts through toHtmlEscaped.
#pragma once
#include <QString>

#include "runtime/outside_text.h"

class QLabel;
class QWidget;

namespace kestrune {

QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);
QLabel* plainLabel(QWidget* parent);
// Markup the App wrote (links, a coloured star); never feed it outside text unescaped.
QLabel* markupLabel(const QString& html, QWidget* parent = nullptr);
// Tooltips are always guessed by the toolkit: a text with markup characters is handed over
// escaped, so it reads exactly as given.
QString plainToolTip(const QString& text);

}  // namespace kestrune
