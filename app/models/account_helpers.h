// Helpers the account models share with the screens: tag colours and the account server's
// header and body text.
#pragma once
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

namespace kestrune {

// The tag colour: a named palette colour, or one picked by the sum of the units, avoiding
// the colours already in use while any is free.
QColor str2color2(const QString& text, const QList<quint32>& colorsInUse = {});
// The twelve palette colours of str2color2, in order (ARGB).
QList<quint32> tagColorPalette();

// The header of every account-server request.
QMap<QString, QString> getHttpHeaders(const QString& accessToken);
// The body as text, malformed UTF-8 replaced.
QString decodeHttpResponse(const QByteArray& body);

}  // namespace kestrune
