/*
 * Turns calls that reach the hub for window 0 into work on the window manager and answers each
 * caller. One handler picks a branch by method name, checks the argument where that branch needs
 * it, and then either replies at once or hands a task to replyWhenDone, which replies when the
 * task ends. A map of the wrong form is refused with a reason, while a failed task is logged and
 * looks to the caller like an empty result. Screen data and lists travel back as JSON text.
 */
#include "windows/main_window_handler.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include "platform/kr_platform_channel.h"
#include "windows/connect.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"
#include "windows/window_position.h"
#include "windows/window_positions.h"
#include "kestrune/json_depth.h"
#include "kestrune/log_redaction.h"

namespace kestrune {

namespace {

void log(const QString& line) { qInfo().noquote() << line; }

// Insertion order is kept, so the text starts with frame, then visibleFrame, then scaleFactor.
nlohmann::ordered_json screenJson(const ScreenFrame& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["frame"] = rectJson(s.frame);
  j["visibleFrame"] = rectJson(s.visibleFrame);
  j["scaleFactor"] = s.scaleFactor;
  return j;
}

// Replies once the task is done; its failure is logged and answered with null.
template <class T, class F>
void replyWhenDone(Task<T> task, HostReply reply, F toValue) {
  // reply and toValue are copied into the continuation because it can run after this function has
  // returned.
  task.future().then([reply, toValue](const Future<T>& f) {
    if (f.hasError()) {
      log(QStringLiteral("[Main] call failed: ") + QString::fromStdString(f.errorText()));
      reply(true, QVariant());
      return;
    }
    // toValue receives the whole future, not its value, so one template serves tasks with a result
    // and tasks without one.
    reply(true, toValue(f));
  });
}

// A map argument: the keys given must hold these kinds (QMetaType ids); `nullable` ones may
// also be null or left out. Gives the reason it is not of that form, or nothing.
std::optional<QString> wrongForm(const QVariant& arg, std::initializer_list<std::pair<const char*, int>> required,
                                 std::initializer_list<std::pair<const char*, int>> nullable = {}) {
  if (arg.typeId() != QMetaType::QVariantMap) return QStringLiteral("the argument is not a map");
  const QVariantMap m = arg.toMap();
  auto isInt = [](const QVariant& v) {
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt ||
           v.typeId() == QMetaType::ULongLong;
  };
  // Int stands for all four integer types, while other kinds must match exactly: the string "5"
  // does not pass as an integer.
  auto ofKind = [&](const QVariant& v, int kind) { return kind == QMetaType::Int ? isInt(v) : v.typeId() == kind; };
  // Keys that are not listed are ignored, so a caller may send more than is asked for.
  for (const auto& [key, kind] : required) {
    const QString k = QString::fromLatin1(key);
    if (!m.contains(k)) return QStringLiteral("\"%1\" is missing").arg(k);
    if (!ofKind(m.value(k), kind)) return QStringLiteral("\"%1\" is of another type").arg(k);
  }
  for (const auto& [key, kind] : nullable) {
    // value() yields an invalid variant for a missing key, which is how a key left out passes the
    // test below.
    const QVariant v = m.value(QString::fromLatin1(key));
    if (v.isValid() && !v.isNull() && !ofKind(v, kind))
      return QStringLiteral("\"%1\" is of another type").arg(QString::fromLatin1(key));
  }
  return std::nullopt;
}

// Ends a call as failed, with the same reason in the log and in the reply. A show call without an
// id is answered with: show: "id" is missing.
void fail(const HostReply& reply, const QString& method, const QString& why) {
  log(QStringLiteral("[Main] %1 failed: %2").arg(method, why));
  reply(false, QStringLiteral("%1: %2").arg(method, why));
}

}  // namespace

// An invalid argument reads as null, so the log tells it apart from an empty string. Maps and
// lists become JSON on a single line.
QString callArgText(const QVariant& arg) {
  if (arg.isNull()) return QStringLiteral("null");
  if (arg.typeId() == QMetaType::QString) return arg.toString();
  if (arg.typeId() == QMetaType::QVariantMap || arg.typeId() == QMetaType::QVariantList)
    return QString::fromUtf8(QJsonDocument::fromVariant(arg).toJson(QJsonDocument::Compact));
  return arg.toString();
}

QString screenText(const ScreenFrame& s) { return QString::fromStdString(screenJson(s).dump()); }

void installMainWindowHandler(KestruneMultiWindowManager& manager, MainWindowHooks hooks) {
  // The hub keeps the handler, which may be called after the manager is destroyed. The pointer is
  // then null and the call gets an error reply instead of touching a dead object.
  QPointer<KestruneMultiWindowManager> guard(&manager);
  manager.hub().setMethodHandler(0, [guard, hooks](const QString& method, const QVariant& arg, int from,
                                                   HostReply reply) {
    if (!guard) {
      reply(false, QStringLiteral("main window is gone"));
      return;
    }
    // This reference is good only for the current run of the handler. No callback below captures
    // it; they hold just the reply.
    KestruneMultiWindowManager& m = *guard;
    // bump_mouse calls are left out of the log. Other arguments go through redactPasswords first,
    // since a connect call can carry a password.
    if (method != QLatin1String("bump_mouse"))
      log(QStringLiteral("[Main] call %1 with args %2 from window %3")
              .arg(method, redactPasswords(callArgText(arg)))
              .arg(from));
    // For tasks whose result does not matter to the caller: success is answered with a null value.
    const auto done = [](const auto&) { return QVariant(); };
    if (method == QLatin1String("main_window_on_top")) {
      replyWhenDone(windowOnTop(m), reply, done);
    } else if (method == QLatin1String("refresh_current_user")) {
      // Both hooks are optional, and calling an empty std::function would throw, hence the test.
      if (hooks.refreshCurrentUser) hooks.refreshCurrentUser();
      reply(true, QVariant());
    } else if (method == QLatin1String("get_window_info")) {
      // Asks for the screen of window 0, whichever window sent the call.
      const ScreenFrame s = m.host().screenInfo().screenOfWindow(0);
      // A scale factor of zero or less counts as no usable screen, and the caller gets an empty
      // string instead of JSON.
      reply(true, s.scaleFactor > 0 ? screenText(s) : QString());
    } else if (method == QLatin1String("get_screen_list")) {
      // Starting from an explicit array makes an empty screen list come out as [] and not as null.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const ScreenFrame& s : m.host().screenInfo().screens()) list.push_back(screenJson(s));
      reply(true, QString::fromStdString(list.dump()));
    } else if (method == QLatin1String("rebuild")) {
      if (hooks.rebuild) hooks.rebuild();
      reply(true, QVariant());
    } else if (method == QLatin1String("show") || method == QLatin1String("hide")) {
      // A call of the wrong form fails back to its caller and changes nothing here.
      if (auto why = wrongForm(arg, {{"id", QMetaType::Int}})) return fail(reply, method, *why);
      const int id = arg.toMap().value(QStringLiteral("id")).toInt();
      replyWhenDone(method == QLatin1String("show") ? m.registerActiveWindow(id) : m.unregisterActiveWindow(id),
                    reply, done);
    } else if (method == QLatin1String("connect")) {
      // The session flags must all be present, even when false; only the last four keys may be
      // null or left out.
      if (auto why = wrongForm(arg,
                               {{"id", QMetaType::QString},
                                {"isFileTransfer", QMetaType::Bool},
                                {"isViewCamera", QMetaType::Bool},
                                {"isTerminal", QMetaType::Bool},
                                {"isTcpTunneling", QMetaType::Bool},
                                {"isRDP", QMetaType::Bool}},
                               {{"password", QMetaType::QString},
                                {"forceRelay", QMetaType::Bool},
                                {"connToken", QMetaType::QString},
                                {"isSharedPassword", QMetaType::Bool}}))
        return fail(reply, method, *why);
      replyWhenDone(connectMainDesktop(m, ConnectRequest::fromMap(arg.toMap())), reply, done);
    } else if (method == QLatin1String("bump_mouse")) {
      if (auto why = wrongForm(arg, {{"dx", QMetaType::Int}, {"dy", QMetaType::Int}})) return fail(reply, method, *why);
      // The host does the move. A failed host call still gets a successful reply, with the value
      // false for "not moved".
      m.host().hostChannel().invoke(QStringLiteral("bumpMouse"), arg, [reply](bool ok, const QVariant& v) {
        reply(true, ok && bumpMouseMoved(v));
      });
    } else if (method == QLatin1String("move_tab_to_new_window")) {
      // The text must hold window id, two fields passed on unread, and the window type name, as in
      // "3,a,b,type". A comma inside a field makes five parts and the call is dropped. Bad input
      // here is logged and answered with null, not with an error.
      const QStringList fields = arg.toString().split(QLatin1Char(','));
      if (fields.size() != 4) {
        log(QStringLiteral("Failed to parse window id '%1': expected four fields").arg(arg.toString()));
        reply(true, QVariant());
        return;
      }
      bool ok = false;
      // ok tells a real 0 from text that is not a number, for which toInt also returns 0.
      const int tabWindowId = fields[0].toInt(&ok);
      if (!ok) {
        log(QStringLiteral("Failed to parse window id '%1': not a number").arg(fields[0]));
        reply(true, QVariant());
        return;
      }
      const auto kind = windowTypeFromName(fields[3]);
      if (!kind) {
        log(QStringLiteral("Failed to parse window type '%1': not a window type").arg(fields[3]));
        reply(true, QVariant());
        return;
      }
      replyWhenDone(m.moveTabToNewWindow(tabWindowId, fields[1], fields[2], *kind), reply, done);
    } else if (method == QLatin1String("open_monitor_session")) {
      // at() throws on a missing key and get() on a wrong type. All arguments are evaluated before
      // openMonitorSession starts, so a bad field opens nothing.
      try {
        const auto j = parseJson(arg.toString().toStdString());
        replyWhenDone(m.openMonitorSession(j.at("window_id").get<int>(), QString::fromStdString(j.at("peer_id").get<std::string>()),
                                           j.at("display").get<int>(), j.at("display_count").get<int>(),
                                           parseParamScreenRect(j), j.at("window_type").get<int>()),
                      reply, done);
      } catch (const std::exception& e) {
        return fail(reply, method, QString::fromUtf8(e.what()));
      }
    } else if (method == QLatin1String("remote_window_coords")) {
      bool ok = false;
      // The id arrives as text here, and text that is not a number is answered with null.
      const int id = arg.toString().toInt(&ok);
      if (!ok) {
        reply(true, QVariant());
        return;
      }
      replyWhenDone(m.getOtherRemoteWindowCoords(id), reply, [](const Future<QStringList>& f) {
        // Two strings a and b are sent as ["a","b"], and no strings as []. get() finds a value
        // because replyWhenDone calls this only for a future without an error.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString& t : f.get()) list.push_back(t.toStdString());
        return QVariant(QString::fromStdString(list.dump()));
      });
    } else {
      // An unknown method is answered like a call with no result, so the caller cannot tell the
      // two apart.
      reply(true, QVariant());
    }
  });
}

}  // namespace kestrune
