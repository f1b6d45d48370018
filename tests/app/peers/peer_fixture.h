// The peer tabs against the stand-in core in this process: the bridge, waiting on futures,
// the core's journal, and control commands.
#pragma once
#include <QTest>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_platform.h"
#include "bridge/kestrune_wire.h"
#include "standin_control.h"

namespace kestrune::test {

template <class T>
T waitFor(const Future<T>& f, int ms = 20000) {
  if (!QTest::qWaitFor([&] { return f.isReady(); }, ms)) throw std::runtime_error("timed out");
  if constexpr (std::is_void_v<T>)
    f.get();
  else
    return f.get();
}

inline std::string standinCommand(const std::string& line) {
  char* r = standin_command(line.c_str());
  std::string out(r);
  standin_free(r);
  return out;
}

// The calls the core took since the last forget, kept across takes.
class CoreJournal {
 public:
  const std::vector<nlohmann::json>& all() {
    char* text = standin_journal_take();
    for (auto& e : nlohmann::json::parse(text)) calls_.push_back(e);
    standin_free(text);
    return calls_;
  }
  std::vector<nlohmann::json> named(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : all())
      if (e["call"] == name) out.push_back(e);
    return out;
  }
  void forget() {
    all();
    calls_.clear();
  }

 private:
  std::vector<nlohmann::json> calls_;
};

struct CoreBridge {
  BridgeSingletons singletons;
  KestruneImpl bridge{processSymbols(), singletons};
};

}  // namespace kestrune::test

#include <memory>

#include "common/dialog_manager.h"
#include "common/overlay.h"
#include "home/peer_env.h"
#include "home/peer_tab_page.h"
#include "home/peer_ui_state.h"
#include "models/ffi.h"
#include "models/user_model.h"

namespace kestrune::test {

// A main window's session object over the core, the peer tabs' environment around it, and
// what the tabs asked the window for (toasts, connections, dialogs).
struct PeerRig {
  CoreBridge core;
  std::unique_ptr<FFI> ffi;
  std::unique_ptr<PeerUiState> ui;
  std::shared_ptr<PeerEnv> env;
  QStringList toasts;
  QList<ConnectRequest> connects;
  QStringList dialogs;  // the dialogs opened, by name
  std::function<std::optional<QString>(const QString&)> renameAnswer;
  std::function<void(const QString&, std::function<Future<void>()>)> onDelete;

  void start(std::shared_ptr<SessionClock> clock = nullptr, QString apiServer = {}) {
    env.reset();
    ffi.reset();
    standin_reset();
    if (!apiServer.isEmpty()) waitFor(core.bridge.mainSetOption("api-server", apiServer));
    SessionServices s;
    s.bridge = &core.bridge;
    s.mainWindow = true;
    s.clock = std::move(clock);
    s.accountUi.translate = [](const QString& key) { return key; };
    s.accountUi.toast = [this](const QString& text, bool error) { toasts << (error ? "red:" : "") + text; };
    ffi = std::make_unique<FFI>(s);
    ui = std::make_unique<PeerUiState>(&core.bridge);
    env = std::make_shared<PeerEnv>();
    env->bridge = &core.bridge;
    env->ffi = ffi.get();
    env->ui = ui.get();
    env->clock = &ffi->clock();
    env->translate = [](const QString& key) { return key; };
    env->toast = [this](const QString& text, bool error) { toasts << (error ? "red:" : "") + text; };
    env->connect = [this](const ConnectRequest& r) { connects << r; };
    env->isCustomClient = [] { return false; };
    env->peerDialogs.rename = [this](const QString& old, PeerDialogs::Validator) {
      dialogs << "rename";
      return Future<std::optional<QString>>::ready(renameAnswer ? renameAnswer(old) : std::nullopt);
    };
    env->peerDialogs.deleteConfirm = [this](const QString& title, std::function<Future<void>()> submit) {
      dialogs << "delete:" + title;
      if (onDelete) onDelete(title, submit);
    };
    env->peerDialogs.addPeersToAb = [this](const QList<Peer>&) { dialogs << "addPeersToAb"; };
    env->peerDialogs.editAbTag = [this](const QStringList&, std::function<Future<void>(QStringList)>) { dialogs << "editAbTag"; };
    env->peerDialogs.editAbPeerNote = [this](const QString&) { dialogs << "editAbPeerNote"; };
    env->peerDialogs.setSharedAbPassword = [this](const QString&, const Peer&) { dialogs << "setSharedAbPassword"; };
    toasts.clear();
    connects.clear();
    dialogs.clear();
  }
  // The recent list as the core has it (the load event arrives through the global stream,
  // which this session object does not read: it is handed over directly).
  void loadRecent(const std::string& peersJson, const std::string& ids = {}) {
    nlohmann::json e{{"name", "load_recent_peers"}, {"peers", peersJson}};
    if (!ids.empty()) e["ids"] = ids;
    ffi->recentPeersModel->handleLoad(e);
  }
};

// A window with the peer tab page over the rig's environment and the window's dialog layer
// and manager.
struct PageWindow {
  std::unique_ptr<QWidget> window;
  std::unique_ptr<OverlayHost> layer;
  std::unique_ptr<OverlayDialogManager> dialogs;
  PeerTabPage* page = nullptr;

  void open(PeerRig& rig) {
    close();
    window = std::make_unique<QWidget>();
    window->resize(1000, 640);
    layer = std::make_unique<OverlayHost>(window.get());
    DialogEnv e;
    std::weak_ptr<PeerEnv> env = rig.env;
    e.translate = [env](const QString& key) {
      auto p = env.lock();
      return p ? p->tr(key) : key;
    };
    OverlayHost* l = layer.get();
    e.navigatorOverlay = [l] { return l; };
    dialogs = std::make_unique<OverlayDialogManager>(e);
    rig.env->dialogs = dialogs.get();
    page = new PeerTabPage(rig.env, window.get());
    page->resize(window->size());
    window->show();
    window->activateWindow();
  }
  void close() {
    page = nullptr;
    dialogs.reset();
    layer.reset();
    window.reset();
  }
};

}  // namespace kestrune::test
