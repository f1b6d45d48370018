// A session that records what the toolbar asks of it, with options in plain maps.
#pragma once
#include <QMap>
#include <QStringList>

#include "session/toolbar/toolbar_session.h"

namespace kestrune::toolbar {

// Keeps session state in public fields, so a test sets what a toolbar will read and then looks at
// what the toolbar wrote. Getters hand back the fields, and those returning a Future wrap the
// value in one that is already ready, so nothing has to be awaited. The option setters store the
// new value and also append a line to journal, which keeps the order of requests across the
// separate option maps. Requests with no state behind them here, such as command or
// closeConnection, leave just the journal line.
class FakeSession : public ToolbarSession {
 public:
  QString id = "123456789";
  ConnType kind = ConnType::defaultConn;
  PeerInfo pi;
  QMap<QString, bool> perms;
  bool isViewOnly = false;
  bool privacy = false;
  bool blocked = false;
  bool elevate = false;
  bool pending = false;
  int sessions = 1;
  bool rec = false;
  int voice = 0;
  bool fs = false;
  bool closeCanceled = false;
  QString individual = "N";
  // A missing key and one that holds nullopt read the same: getToggleOption answers nullopt for
  // both, and toggleOption counts both as off.
  QMap<QString, std::optional<bool>> toggles;
  QMap<QString, QString> peerOptions, localUi, local, userDefault, ui;
  QString style = "original";
  QStringList journal;

  QString peerId() const override { return id; }
  // Dotted versions of plain numbers, as the core's comparison orders them.
  int versionCmp(const QString& a, const QString& b) const override {
    // Parts are compared as integers from the left, and a part that is missing or not a number
    // counts as 0. So 1.10 is above 1.9 (10 against 9, answer 1), and 1.2 equals 1.2.0 (answer 0).
    const auto pa = a.split('.'), pb = b.split('.');
    for (int i = 0; i < std::max(pa.size(), pb.size()); ++i) {
      const int x = i < pa.size() ? pa[i].toInt() : 0, y = i < pb.size() ? pb[i].toInt() : 0;
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  ConnType connType() const override { return kind; }
  const PeerInfo& peerInfo() const override { return pi; }
  QMap<QString, bool> permissions() const override { return perms; }
  bool viewOnly() const override { return isViewOnly; }
  bool privacyModeOn() const override { return privacy; }
  bool blockInput() const override { return blocked; }
  void setBlockInput(bool b) override { blocked = b; }
  bool canElevate() const override { return elevate; }
  bool screenshotPending() const override { return pending; }
  int sessionsCount() const override { return sessions; }

  Future<std::optional<bool>> getToggleOption(const QString& k) override {
    return Future<std::optional<bool>>::ready(toggles.value(k));
  }
  void toggleOption(const QString& k) override {
    journal << "toggle " + k;
    // An unset option turns on at its first toggle: nullopt becomes true, and a second toggle
    // makes it false.
    toggles[k] = !toggles.value(k).value_or(false);
  }
  Future<std::optional<QString>> getOption(const QString& k) override {
    // Tells a missing key (nullopt) from one stored as an empty text, which localUiOption cannot
    // do: it answers an empty string for both.
    return Future<std::optional<QString>>::ready(peerOptions.contains(k) ? std::optional(peerOptions[k]) : std::nullopt);
  }
  void setPeerOption(const QString& k, const QString& v) override {
    journal << "peer " + k + "=" + v;
    peerOptions[k] = v;
  }
  QString localUiOption(const QString& k) override { return localUi.value(k); }
  void setLocalUiOption(const QString& k, const QString& v) override {
    journal << "local_ui " + k + "=" + v;
    localUi[k] = v;
  }
  QString localOption(const QString& k) override { return local.value(k); }
  void setLocalOption(const QString& k, const QString& v) override {
    journal << "local " + k + "=" + v;
    local[k] = v;
  }
  QString userDefaultOption(const QString& k) override { return userDefault.value(k); }
  Future<std::optional<QString>> uiOption(const QString& k) override {
    return Future<std::optional<QString>>::ready(ui.contains(k) ? std::optional(ui[k]) : std::nullopt);
  }
  void setUiOption(const QString& k, const QString& v) override {
    journal << "ui " + k + "=" + v;
    ui[k] = v;
  }
  Future<std::optional<QString>> viewStyle() override { return Future<std::optional<QString>>::ready(style); }
  void setViewStyle(const QString& s) override {
    journal << "view_style " + s;
    style = s;
  }
  QString displaysAsIndividualWindows() override { return individual; }
  void setDisplaysAsIndividualWindows(const QString& v) override {
    journal << "individual " + v;
    individual = v;
  }
  QPoint lastPos{-1, -1};
  void setLastMousePos(QPoint p) override { lastPos = p; }
  // Records the position held at this moment, so sentPos gains one entry per refresh; the entry is
  // (-1, -1) when no position was set before.
  void refreshMousePos() override { journal << "refresh_mouse"; sentPos << lastPos; }
  QList<QPoint> sentPos;
  void switchDisplay(const QList<int>& d, bool cursor) override {
    QStringList t;
    for (int i : d) t << QString::number(i);
    // Displays 0 and 2 with the cursor flag set give "switch [0,2] cursor=1"; the bool is written
    // as 1 or 0.
    journal << QString("switch [%1] cursor=%2").arg(t.join(",")).arg(cursor);
  }
  void openMonitorInNewTabOrWindow(int d) override { journal << "open_monitor " + QString::number(d); }
  void command(const QString& n) override { journal << n; }
  bool recording() const override { return rec; }
  // Leaves rec as it is: a test that wants recording to read as on sets the field itself.
  void toggleRecording() override { journal << "toggle_recording"; }
  int voiceCallStatus() const override { return voice; }
  Future<bool> connEndAuditCloseCanceled() override { return Future<bool>::ready(closeCanceled); }
  void closeConnection() override { journal << "close_connection"; }
  bool fullscreen() const override { return fs; }
  void setFullscreen(bool on) override {
    journal << QString("fullscreen %1").arg(on);
    fs = on;
  }
};

inline Display display(double x, double y, int w, int h) {
  Display d;
  d.x = x;
  d.y = y;
  d.width = w;
  d.height = h;
  return d;
}

}  // namespace kestrune::toolbar
