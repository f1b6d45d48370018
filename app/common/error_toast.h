// A toast that reports a failure: one red rounded box with white text, in either theme.
#pragma once
#include <QString>
#include <QWidget>

#include "common/msgbox.h"

namespace kestrune {

inline QWidget* showErrorToast(const DialogEnv& env, const QString& text) {
  QWidget* toast = showToast(env, text);
  if (toast) toast->setProperty("error", true);
  return toast;
}

}  // namespace kestrune
