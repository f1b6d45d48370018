// The tab pages of the file-transfer and port-forward windows: one tab per peer, each page
// owning the peer's session; the answers to the calls other windows make of the window; one
// close request once the last tab has gone.
#pragma once
#include <nlohmann/json.hpp>

#include "windows/tab_window.h"

namespace kestrune {

class FileManagerTabPage : public TabWindow {
  Q_OBJECT
 public:
  // params: the window's launch parameters (with "windowId"); "id" must be a text.
  FileManagerTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                     QWidget* parent = nullptr);

 protected:
  void onRemoveId(int index, const QString& key) override;
  Task<void> closeAllTabs() override;

 private:
  void handleCall(const QString& method, const QVariant& arg, int from, HostReply reply);
  // The peer's tab; the error when the arguments are refused.
  std::optional<QString> addPeerTab(const nlohmann::json& args);
  void closeTab(const QString& key);
  Task<void> pagesClosed();
};

class PortForwardTabPage : public TabWindow {
  Q_OBJECT
 public:
  // params: the window's launch parameters; "id" must be a text and "isRDP" a bool.
  PortForwardTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                     QWidget* parent = nullptr);
  bool isRDP() const { return isRDP_; }

  // Every tab goes, without a question.
  Task<std::optional<bool>> handleWindowCloseButton() override;

 protected:
  void onRemoveId(int index, const QString& key) override;

 private:
  void handleCall(const QString& method, const QVariant& arg, int from, HostReply reply);
  std::optional<QString> addPeerTab(const nlohmann::json& args);

  bool isRDP_ = false;
};

}  // namespace kestrune
