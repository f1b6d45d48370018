// Kinds of top-level windows. The index travels in the window arguments ("type"), the
// name is part of the stored frame keys.
#pragma once
#include <QString>
#include <array>
#include <optional>

namespace kestrune {

enum class WindowType : int {
  Main = 0,
  RemoteDesktop = 1,
  FileTransfer = 2,
  ViewCamera = 3,
  PortForward = 4,
  Terminal = 5,
  Unknown = 6,
};

inline constexpr std::array<WindowType, 7> kAllWindowTypes = {
    WindowType::Main,       WindowType::RemoteDesktop, WindowType::FileTransfer,
    WindowType::ViewCamera, WindowType::PortForward,   WindowType::Terminal,
    WindowType::Unknown};

inline int windowTypeIndex(WindowType t) { return static_cast<int>(t); }

// Indexes outside 0-5 give Unknown.
inline WindowType windowTypeFromIndex(int index) {
  return index >= 0 && index <= 5 ? static_cast<WindowType>(index) : WindowType::Unknown;
}

inline QString windowTypeName(WindowType t) {
  switch (t) {
    case WindowType::Main: return QStringLiteral("Main");
    case WindowType::RemoteDesktop: return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer: return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera: return QStringLiteral("ViewCamera");
    case WindowType::PortForward: return QStringLiteral("PortForward");
    case WindowType::Terminal: return QStringLiteral("Terminal");
    case WindowType::Unknown: break;
  }
  return QStringLiteral("Unknown");
}

// "WindowType." followed by the name, as log lines show a kind.
inline QString windowTypeText(WindowType t) {
  return QStringLiteral("WindowType.") + windowTypeName(t);
}

inline std::optional<WindowType> windowTypeFromName(const QString& name) {
  for (WindowType t : kAllWindowTypes)
    if (windowTypeName(t) == name) return t;
  return std::nullopt;
}

inline bool isSubWindowType(WindowType t) {
  return t != WindowType::Main && t != WindowType::Unknown;
}

}  // namespace kestrune
