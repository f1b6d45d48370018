// Small helpers that several screens share: colours from texts, readable sizes and
// durations, connection texts, the account server's header, printer names, peer search.
#pragma once
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "common/env.h"
#include "models/account_helpers.h"
#include "models/readable_size.h"

namespace kestrune {

// A colour from the text's UTF-16 units (h = c + 31 h, wrapping); bit 15 is always clear.
QColor str2color(const QString& text, int alpha = 255);

// The shortest text that reads back as the value, with ".0" for whole numbers (how the
// system writes decimal options: 50 is "50.0").
QString decimalText(double v);
QString formatDurationToTime(qint64 seconds);
QString toCapitalized(const QString& text);

QString getConnectionText(bool secure, bool direct, const QString& streamType, const TranslateFn& tr);


// The printers from the core's JSON list, without the product's own virtual printer.
QStringList parsePrinterNames(const QString& json, const QString& appName);

// The fields of a peer that the search looks at.
struct PeerSearchFields {
  QString id, hostname, username, alias, note;
};
// `search` is trimmed and lower case already; the note counts only where `searchNote`
// (the address-book and group tabs).
bool matchPeer(const QString& search, const PeerSearchFields& peer, bool searchNote);

// Edges included.
bool isPointInRect(const QPointF& p, const QRectF& r);

// "assets/<name>.svg" for a platform name; empty for an empty platform.
QString platformImageAsset(const QString& platform);

}  // namespace kestrune
