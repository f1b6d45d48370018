// What the settings window asks of the core: the proxy (the service's when it answers), a
// real check of a proxy address, the machine's decoders and privacy-mode implementations,
// the recording folder, wallpaper removal, the Wayland token, the remote mouse time, and the
// plugins of a catalogue file with their install, enable state, controls and options.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine.h"
#include "identity.h"
#include "kestrune/json_depth.h"
#include "service.h"
#include "stores.h"
#include "streams.h"

namespace standin {

namespace {

Answer text(std::string s) { return Answer::of(std::move(s)); }
Answer flag(bool b) { return Answer::of(b); }
Answer nothing() { return Answer::of(nullptr); }

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset, so an empty value cannot switch a default
  // off: KR_STANDIN_PLUGINS="" still gives "1".
  return v && *v ? v : fallback;
}

// ---- proxy ----

Json socks_list() {
  if (service_enabled()) {
    if (auto s = service_socks()) {
      // A null record is the service's answer that no proxy is set, so the local store is not
      // asked. Only an empty optional, meaning no usable answer, falls through to it.
      if (s->is_null()) return Json::array();
      auto get = [&](const char* k) { return s->contains(k) && (*s)[k].is_string() ? (*s)[k].get<std::string>() : ""; };
      return Json::array({get("proxy"), get("username"), get("password")});
    }
  }
  const std::string proxy = store_get("socks", "proxy");
  if (proxy.empty()) return Json::array();
  return Json::array({proxy, store_get("socks", "username"), store_get("socks", "password")});
}

void set_socks(const std::string& proxy, const std::string& user, const std::string& pass) {
  // The local record stays as it was when the service takes the new one. With the service disabled
  // this call returns false and the store below is used.
  if (service_socks_set(proxy, user, pass)) return;
  store_set("socks", "proxy", proxy);
  // Clearing the proxy also wipes the name and password, so no credentials stay behind without a
  // proxy to use them.
  store_set("socks", "username", proxy.empty() ? "" : user);
  store_set("socks", "password", proxy.empty() ? "" : pass);
}

// "host:port" (a bracketed IPv6 host too) reached by TCP within the time limit: "" when it
// answered, the reason otherwise.
// host[:port] with a host of letters, digits, ".", "-" (or an IPv4 address, or an IPv6 one in
// brackets) and a port 1..65535; a host under ".invalid" cannot be reached.
std::string server_refusal(const std::string& server) {
  if (server.empty()) return "Invalid server";
  if (server.find("://") != std::string::npos) return "Invalid server";
  std::string host = server, port;
  if (server[0] == '[') {
    const auto close = server.find(']');
    if (close == std::string::npos) return "Invalid server";
    host = server.substr(1, close - 1);
    const std::string rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return "Invalid server";
      port = rest.substr(1);
    }
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return "Invalid server";
  } else {
    // Splitting at the last colon also rejects IPv6 without brackets: "a:b:1" gives the host
    // "a:b", and the colon left in it is not in the allowed set.
    const auto colon = server.rfind(':');
    if (colon != std::string::npos) {
      host = server.substr(0, colon);
      port = server.substr(colon + 1);
      if (port.empty()) return "Invalid server";
    }
    if (host.empty() || host.front() == '.' || host.front() == '-' ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") != std::string::npos)
      return "Invalid server";
  }
  if (!port.empty()) {
    // Length and digits are checked before stoi, which would throw on other text or on a number
    // too large for int. Five digits give at most 99999, which the range check then refuses.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return "Invalid server";
    const int p = std::stoi(port);
    if (p < 1 || p > 65535) return "Invalid server";
  }
  const std::string suffix = ".invalid";
  // The size test comes first because the subtraction is unsigned and would wrap for a host
  // shorter than the suffix. For "a.invalid", 9 - 8 = 1, so the comparison starts at the dot.
  if (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
    return "Failed to connect to " + host;
  return "";
}

// "a.b.c.d:port" or "[v6]:port".
bool literal_with_port(const std::string& server) {
  // Tells whether the host part is a numeric address. The port's digits are not looked at here,
  // since server_refusal has run before; a name, or an address without a port, gives false and is
  // never connected to.
  std::string host = server;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos || close + 1 >= host.size() || host[close + 1] != ':') return false;
    host = host.substr(1, close - 1);
  } else {
    const auto colon = host.rfind(':');
    if (colon == std::string::npos) return false;
    host = host.substr(0, colon);
  }
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

std::string check_server(const std::string& target, int timeout_ms) {
  std::string host = target, port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return "Invalid server address";
    // The port is cut out first because close is an index into the full text, which the next line
    // replaces. "[v6]:80" gives the port "80"; "[v6]" leaves it empty and is refused below.
    port = host.size() > close + 2 && host[close + 1] == ':' ? host.substr(close + 2) : "";
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) < 1 || std::stoi(port) > 65535)
    return "Invalid server address";
  addrinfo hints{};
  // The family stays unspecified, so IPv4 and IPv6 are both accepted. Asking for stream sockets
  // avoids getting each address again for other socket types.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::string("Failed to resolve ") + host + ": " + ::gai_strerror(rc);
  std::string why = "Failed to connect";
  // Addresses are tried in turn and the first that connects ends the search. Each gets the full
  // timeout_ms, so the whole check can take that many times longer; why keeps the reason of the
  // last failure recorded.
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect reports EINPROGRESS while it is under way. poll then says that it
    // ended, but a refused connection becomes writable too, so SO_ERROR has to tell success from
    // failure.
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, timeout_ms);
      if (rc == 0) {
        why = "Failed to connect: timed out";
        ::close(fd);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err ? -1 : 0;
      // Copied into errno so that the shared message below names the real cause, such as a refused
      // connection.
      if (err) errno = err;
    }
    if (rc == 0) {
      ::close(fd);
      ::freeaddrinfo(found);
      return "";
    }
    // The text is built before close, which may change errno.
    why = std::string("Failed to connect: ") + std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return why;
}

// ---- plugins ----

std::mutex& g_plugins_mu = *new std::mutex;

// An empty installed_version means the plugin is offered but not installed. The keys under "ui"
// are locations; send_ui picks the window by their prefix.
const char* const kDefaultCatalogue = R"({"plugins":[
 {"id":"kr.pruefer","name":"Prüfer","version":"1.0.0","installed_version":"1.0.0",
  "description":"Checks each session and marks it in the toolbar.","author":"Kestrune Labs","source":"Kestrune plugins",
  "ui":{"host|main|settings|plugin":[{"t":"Checkbox","c":{"key":"check-on-start","text":"Check every new session"}},
                                     {"t":"Button","c":{"key":"hello","text":"Say hello"}}],
        "client|remote|toolbar|display":[{"t":"Checkbox","c":{"key":"mark-session","text":"Prüfer mark"}}]}},
 {"id":"kr.notes","name":"Session Notes","version":"0.9.0","installed_version":"",
  "description":"Keeps a note for every peer.","author":"Kestrune Labs","source":"Kestrune plugins","ui":{}}
]})";

std::string catalogue_path() { return data_dir() + "/plugins.json"; }

// The catalogue file of the store folder, written with the two plugins the first time.
Json catalogue() {
  // The file is read again on each call, so an edit shows at the next request. A file that does
  // not parse or has no "plugins" array is left as it is, and the built-in list is used for that
  // call.
  const std::string path = catalogue_path();
  std::ifstream in(path);
  if (!in) {
    std::ofstream out(path);
    out << kDefaultCatalogue;
    out.close();
    ::chmod(path.c_str(), 0600);
    return Json::parse(kDefaultCatalogue);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    Json j = kestrune::parseJson<Json>(ss.str());
    // This check is what lets the callers use cat.at("plugins") as an array without testing it
    // themselves.
    if (j.is_object() && j.contains("plugins") && j["plugins"].is_array()) return j;
  } catch (const std::exception&) {
  }
  return Json::parse(kDefaultCatalogue);
}

std::string str(const Json& o, const char* k) { return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : ""; }

Json find_plugin(const std::string& id) {
  // Kept in a named variable because the loop walks a reference into it; looping over
  // catalogue().at("plugins") directly could leave that reference to a destroyed temporary.
  const Json cat = catalogue();
  for (const auto& p : cat.at("plugins"))
    if (str(p, "id") == id) return p;
  return nullptr;
}

// The installed version: what install or removal set, else the catalogue's.
std::string installed_version(const Json& p) {
  const std::string stored = store_get("plugins", "installed:" + str(p, "id"));
  // "none" records a removal. An empty value could not, as it means that nothing was stored:
  // kr.pruefer would go back to the catalogue's "1.0.0" right after its removal.
  if (stored == "none") return "";
  return stored.empty() ? str(p, "installed_version") : stored;
}

bool enabled(const std::string& id) { return store_get("plugins", "enabled:" + id) == "Y"; }

Json plugin_list() {
  Json list = Json::array();
  const Json cat = catalogue();
  for (const auto& p : cat.at("plugins")) {
    Json r = Json::object();
    r["source"] = Json{{"name", str(p, "source")}};
    r["meta"] = Json{{"id", str(p, "id")}, {"name", str(p, "name")}, {"version", str(p, "version")},
                     {"description", str(p, "description")}, {"author", str(p, "author")}};
    r["installed_version"] = installed_version(p);
    list.push_back(r);
  }
  return list;
}

void emit_manager(const std::string& app_type, const char* key, const std::string& value, const std::string& id = "") {
  Json e = Json::object();
  e["name"] = "plugin_manager";
  // The key tells the receiver which kind of event this is: "plugin_list", "plugin_install" or
  // "plugin_uninstall". The id is left out for the list, which concerns no single plugin.
  e[key] = value;
  if (!id.empty()) e["id"] = id;
  emit_global(app_type, dump(e));
}

// The descriptions of an enabled, installed plugin for the locations of one window kind.
void send_ui(const Json& p, const std::string& sync_to) {
  // Callers pass entries without checking them: the null that find_plugin returns for an unknown
  // id ends here, as does a plugin that is removed or disabled.
  if (!p.is_object() || installed_version(p).empty() || !enabled(str(p, "id")) || !p.contains("ui")) return;
  for (const auto& [location, ui] : p["ui"].items()) {
    const bool settings = location.rfind("host|main|", 0) == 0;
    // Locations starting with "host|main|" go only to "main", the others to whatever else sync_to
    // names. For kr.pruefer, "main" gets the settings controls and "remote" gets the toolbar
    // checkbox.
    if ((sync_to == "main") != settings) continue;
    Json e = Json::object();
    e["name"] = "plugin_reload";
    e["id"] = str(p, "id");
    e["location"] = location;
    e["ui"] = dump(ui);
    emit_global(sync_to, dump(e));
  }
}

std::string option_key(const std::string& id, const std::string& peer, const std::string& key) {
  // A shared option has an empty peer, as in "option:kr.pruefer||check-on-start", so it does not
  // collide with the same key set for a peer.
  return "option:" + id + "|" + peer + "|" + key;
}

// A control's use: a checkbox takes the value and says so, a button opens a message box.
void on_event(const std::string& id, const std::string& peer, const Json& bytes) {
  // The message arrives as an array of byte values, so [123,125] becomes "{}". Anything but an
  // array leaves the text empty, which fails to parse and is dropped. The caller holds
  // g_plugins_mu, so this function must not lock it again.
  std::string msg;
  if (bytes.is_array())
    for (const auto& b : bytes) msg += static_cast<char>(b.get<int>());
  Json m;
  try {
    m = kestrune::parseJson<Json>(msg);
  } catch (const std::exception&) {
    return;
  }
  if (!m.is_object()) return;
  const std::string key = str(m, "key"), value = str(m, "value"), location = str(m, "location");
  // The value alone separates the two controls: a button sends none. A value that is not a string
  // also reads as empty through str and opens the box.
  if (value.empty()) {
    Json box = Json{{"type", "custom-nocancel"}, {"title", str(m, "name")}, {"text", "Hello from " + str(m, "name")},
                    {"link", ""}};
    Json e = Json::object();
    e["name"] = "plugin_event";
    e["content"] = dump(Json{{"t", "MsgBox"}, {"c", box}});
    emit_global(location.rfind("host|main|", 0) == 0 ? "main" : "remote", dump(e));
    return;
  }
  // Stored before the event goes out, so a listener that reads the option back in response gets
  // the new value.
  store_set("plugins", option_key(id, peer, key), value);
  Json e = Json::object();
  e["name"] = "plugin_option";
  e["location"] = location;
  e["id"] = id;
  if (!peer.empty()) e["peer"] = peer;
  e["key"] = key;
  e["value"] = value;
  emit_global("*", dump(e));
}

void install() {
  handle("main_get_socks", [](const Call&) { return Answer::of(socks_list()); });
  handle("main_set_socks", [](const Call& c) {
    set_socks(c.text(0), c.text(1), c.text(2));
    return nothing();
  });
  // A proxy for the core's connections: the socks record, or one preset as "proxy-url".
  handle("main_get_proxy_status",
         [](const Call&) { return flag(!socks_list().empty() || !main_option_get("proxy-url").empty()); });
  // A refused form answers at once; a literal address with a port is tested by a real
  // connection, off the worker thread, answered when it is made or the limit passed; a valid
  // name is taken as it is (no name is looked up, so tests run without a network).
  handle("main_test_if_valid_server", [](const Call& c) {
    const std::string target = c.text(0);
    if (const std::string refused = server_refusal(target); !refused.empty()) return Answer::of(refused);
    if (!literal_with_port(target)) return Answer::of(std::string());
    // The port is copied because the thread may outlive the call object. The other captures are
    // values for the same reason.
    const kr_port_t port = c.port;
    // Text that is not a number gives 0, and poll then does not wait for the connection at all.
    const int limit = std::atoi(env_or("KR_STANDIN_SERVER_TEST_MS", "3000").c_str());
    std::thread([target, port, limit] { post_value(port, check_server(target, limit), Result::String); }).detach();
    // Leaves the reply open; the detached thread posts it to the saved port once check_server
    // returns.
    return Answer::deferred();
  });

  handle("main_has_hwcodec", [](const Call&) { return flag(env_or("KR_STANDIN_HWCODEC", "") == "1"); });
  handle("main_has_vram", [](const Call&) { return flag(false); });
  handle("main_supported_hwdecodings",
         [](const Call&) { return text(env_or("KR_STANDIN_HWDECODINGS", R"({"h264":true,"h265":false})")); });
  // "key:label,key:label"; two by default.
  handle("main_supported_privacy_mode_impls", [](const Call&) {
    Json list = Json::array();
    std::stringstream in(env_or("KR_STANDIN_PRIVACY_IMPLS",
                                "privacy_mode_impl_mag:privacy_mode_impl_mag_tip,privacy_mode_impl_virtual_display:privacy_mode_impl_virtual_display_tip"));
    for (std::string item; std::getline(in, item, ',');) {
      const auto colon = item.find(':');
      // Only the first colon splits, so a label may hold more of them: "a:b:c" gives ["a","b:c"].
      // An item without a colon is skipped.
      if (colon != std::string::npos) list.push_back(Json::array({item.substr(0, colon), item.substr(colon + 1)}));
    }
    return text(dump(list));
  });
  handle("main_default_privacy_mode_impl", [](const Call&) { return text("privacy_mode_impl_mag"); });
  handle("main_video_save_directory", [](const Call&) {
    // The mkdir below creates just this last folder, so data_dir() must exist. Its result is
    // ignored because the folder is usually there from an earlier call.
    const std::string dir = data_dir() + "/recordings";
    ::mkdir(dir.c_str(), 0700);
    return text(dir);
  });
  handle("main_support_remove_wallpaper", [](const Call&) { return flag(true); });
  handle("main_test_wallpaper", [](const Call&) { return nothing(); });
  // The Wayland screen selection: KR_STANDIN_WAYLAND_TOKEN seeds it, "clear" removes it.
  handle("main_handle_wayland_screencast_restore_token", [](const Call& c) {
    const std::string key = c.text(0);
    if (c.text(1) == "clear") {
      // "none" is stored instead of an empty text, since an empty value means never set and would
      // bring the token from the environment back.
      store_set("local", key, "none");
      return text("");
    }
    const std::string v = store_get("local", key);
    if (v == "none") return text("");
    return text(v.empty() ? env_or("KR_STANDIN_WAYLAND_TOKEN", "") : v);
  });
  // The last remote mouse movement: long ago unless a test scripts it.
  handle("main_check_mouse_time", [](const Call&) { return nothing(); });
  handle("main_get_mouse_time", [](const Call&) { return Answer::of(0.0); });
  handle("main_get_fingerprint", [](const Call&) { return text("e1c4 52a0 9b77 3f1d 84c2 6a05 d9e3 7b18 0f6c a2d4"); });

  handle("plugin_feature_is_enabled", [](const Call&) { return flag(env_or("KR_STANDIN_PLUGINS", "1") == "1"); });
  handle("plugin_list_reload", [](const Call&) {
    std::lock_guard lock(g_plugins_mu);
    // The list travels as an event to "main"; the call itself answers with nothing.
    emit_manager("main", "plugin_list", dump(plugin_list()));
    return nothing();
  });
  handle("plugin_install", [](const Call& c) {
    const std::string id = c.text(0);
    const bool add = c.flag(1);
    // The answer goes out at once and the progress follows as events after 50 and 150 ms. An id
    // that is not in the catalogue gets the same empty answer but no event.
    Json p;
    {
      std::lock_guard lock(g_plugins_mu);
      p = find_plugin(id);
    }
    if (!p.is_object()) return nothing();
    if (add) {
      run_later(std::chrono::milliseconds(50), [id] { emit_manager("main", "plugin_install", "downloading 50%", id); });
      run_later(std::chrono::milliseconds(150), [id, p] {
        {
          std::lock_guard lock(g_plugins_mu);
          // p was copied when the request came in, so the version stored is the one offered then,
          // even if the catalogue file changes in the meantime.
          store_set("plugins", "installed:" + id, str(p, "version"));
        }
        emit_manager("main", "plugin_install", "finished", id);
      });
    } else {
      run_later(std::chrono::milliseconds(50), [id] {
        {
          std::lock_guard lock(g_plugins_mu);
          store_set("plugins", "installed:" + id, "none");
          // Removal also clears the enabled mark; otherwise a later install would come back
          // switched on without a call to plugin_enable.
          store_set("plugins", "enabled:" + id, "");
        }
        emit_manager("main", "plugin_uninstall", "", id);
      });
    }
    return nothing();
  });
  handle("plugin_is_enabled", [](const Call& c) {
    std::lock_guard lock(g_plugins_mu);
    return flag(enabled(c.text(0)));
  });
  handle("plugin_enable", [](const Call& c) {
    const std::string id = c.text(0);
    std::lock_guard lock(g_plugins_mu);
    // The mark must be stored before send_ui runs, because send_ui reads it back through enabled
    // and would send nothing. Disabling only clears it and emits no event.
    store_set("plugins", "enabled:" + id, c.flag(1) ? "Y" : "");
    if (c.flag(1)) {
      const Json p = find_plugin(id);
      send_ui(p, "main");
      send_ui(p, "remote");
    }
    return nothing();
  });
  handle("plugin_sync_ui", [](const Call& c) {
    const std::string to = c.text(0);
    std::lock_guard lock(g_plugins_mu);
    const Json cat = catalogue();
  for (const auto& p : cat.at("plugins")) send_ui(p, to);
    return nothing();
  });
  auto option = [](const std::string& id, const std::string& peer, const std::string& key) {
    std::lock_guard lock(g_plugins_mu);
    const std::string v = store_get("plugins", option_key(id, peer, key));
    // An option never set reads as off.
    return Answer::of(v.empty() ? Json("0") : Json(v));
  };
  // The lambda is captured by copy because the handlers are called after install has returned. An
  // empty peer selects the shared option.
  handle("plugin_get_shared_option", [option](const Call& c) { return option(c.text(0), "", c.text(1)); });
  handle("plugin_get_session_option", [option](const Call& c) { return option(c.text(0), c.text(1), c.text(2)); });
  handle("plugin_event", [](const Call& c) {
    const std::string id = c.text(0), peer = c.text(1);
    // A missing third argument becomes JSON null, which on_event drops as an empty message.
    const Json bytes = c.args.size() > 2 ? c.args[2] : Json();
    std::lock_guard lock(g_plugins_mu);
    on_event(id, peer, bytes);
    return nothing();
  });
}

ModuleRegistration reg("settings", install, 10);

}  // namespace
}  // namespace standin
