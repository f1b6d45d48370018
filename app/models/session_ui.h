// What a session's models ask of the window that shows them: its dialogs. The session
// page implements it; models never reach up into widgets themselves.
#pragma once
#include <QString>

namespace kestrune {

class SessionUi {
 public:
  virtual ~SessionUi() = default;
  // A message box of the session (type, title, text, link, whether it may retry).
  virtual void showMsgBox(const QString& type, const QString& title, const QString& text,
                          const QString& link, bool hasRetry) = 0;
  // The "Connected, waiting for image..." dialog under its tag, and its dismissal.
  virtual void showWaitingForImage(const QString& tag) = 0;
  virtual void dismissDialog(const QString& tag) = 0;
  virtual void dismissAllDialogs() = 0;
  // A screenshot came back: msg empty = offer saving or copying, else the error.
  virtual void onScreenshot(const QString& msg) = 0;
  // A short notice (e.g. "screenshot-merged-screen-not-supported-tip").
  virtual void showToast(const QString& text) = 0;
};

}  // namespace kestrune
