// The App's log lines kept for the test to read; with KR_TEST_VERBOSE set they are passed on
// to the handler before too.
#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kestrune::test {

inline QStringList g_log;
inline QtMessageHandler g_previousLogHandler = nullptr;

inline void keepLogLine(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  g_log.append(msg);
  if (qEnvironmentVariableIsSet("KR_TEST_VERBOSE") && g_previousLogHandler) g_previousLogHandler(type, ctx, msg);
}
inline void captureLog() { g_previousLogHandler = qInstallMessageHandler(keepLogLine); }
// Whether a line kept since the last clear holds `part`.
inline bool logged(const QString& part) {
  for (const auto& l : g_log)
    if (l.contains(part)) return true;
  return false;
}

}  // namespace kestrune::test
