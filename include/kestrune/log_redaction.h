// Connection passwords in log lines: launch arguments, links and window calls carry them,
// and the log is no place for them. A line keeps its form with "***" where the password
// stood; an empty password says nothing and stays as it is.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kestrune {

// A text with its passwords redacted: string members of JSON whose name ends in
// "password" or "Password" ("osPassword" too), and "password" parameters of links.
inline QString redactPasswords(const QString& text) {
  constexpr const char* kMember = R"re(("[A-Za-z_]*[Pp]assword"\s*:\s*)"(?:[^"\\]|\\.)+")re";
  constexpr const char* kParam = R"re(([?&]password=)[^&#\s]+)re";
  static const QRegularExpression member(QString::fromLatin1(kMember));
  static const QRegularExpression param(QString::fromLatin1(kParam),
                                        QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  out.replace(member, QStringLiteral("\\1\"***\""));
  out.replace(param, QStringLiteral("\\1***"));
  return out;
}

// Launch arguments with their passwords redacted: the value after "--password", and
// whatever each argument holds itself (window arguments, links).
inline QStringList redactPasswords(const QStringList& args) {
  QStringList out;
  out.reserve(args.size());
  for (qsizetype i = 0; i < args.size(); ++i) {
    const bool value = i > 0 && args[i - 1] == QLatin1String("--password") && !args[i].isEmpty();
    out.append(value ? QStringLiteral("***") : redactPasswords(args[i]));
  }
  return out;
}

}  // namespace kestrune
