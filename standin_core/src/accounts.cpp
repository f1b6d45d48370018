// The account-server side of the core: the HTTP carrier (requests really sent to the
// configured loopback server, each on a thread of its own, results kept by URL), the proxy
// and API-server settings, the address-book and group caches as files, the recent peers the
// address book syncs from, the login device information and the provider login flow.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine.h"
#include "http_client.h"
#include "identity.h"
#include "stores.h"

namespace standin {

namespace {

Answer nothing() { return Answer::of(nullptr); }

// The carrier's results by URL: pending (" "), the reply object's text, or a failure (none).
struct HttpEntry {
  bool pending = true;
  std::optional<std::string> reply;
};
std::mutex& g_http_mu = *new std::mutex;
std::map<std::string, HttpEntry>& g_http = *new std::map<std::string, HttpEntry>;

std::string reply_text(const HttpReply& r) {
  Json headers = Json::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  Json j = Json::object();
  j["body"] = r.body;
  j["headers"] = headers;
  j["status_code"] = r.status;
  return dump(j);
}

HttpHeaders headers_of(const std::string& text) {
  HttpHeaders out;
  try {
    Json j = Json::parse(text);
    if (j.is_object())
      for (const auto& [k, v] : j.items())
        if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  } catch (const std::exception&) {
  }
  return out;
}

void start_request(const std::string& url, const std::string& method, std::optional<std::string> body,
                   HttpHeaders headers) {
  {
    std::lock_guard lock(g_http_mu);
    g_http[url] = HttpEntry{};
  }
  std::thread([url, method, body = std::move(body), headers = std::move(headers)] {
    std::string error;
    auto reply = http_send(url, method, body, headers, &error);
    if (!reply) std::fprintf(stderr, "[core] http %s %s failed: %s\n", method.c_str(), url.c_str(), error.c_str());
    std::lock_guard lock(g_http_mu);
    auto it = g_http.find(url);
    if (it == g_http.end() || !it->second.pending) return;  // reset meanwhile
    it->second.pending = false;
    if (reply) it->second.reply = reply_text(*reply);
  }).detach();
}

// One cache file in the store folder; "" when there is none.
std::mutex& g_cache_mu = *new std::mutex;
std::string cache_path(const char* name) { return data_dir() + "/" + name; }

std::string cache_read(const char* name) {
  std::lock_guard lock(g_cache_mu);
  std::ifstream in(cache_path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void cache_write(const char* name, const std::string& text) {
  std::lock_guard lock(g_cache_mu);
  const std::string path = cache_path(name), tmp = path + ".tmp";
  // The caches carry the access token: this user only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = true;
  for (size_t off = 0; ok && off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n > 0)
      off += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR))
      ok = false;
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

void cache_clear(const char* name) {
  std::lock_guard lock(g_cache_mu);
  ::unlink(cache_path(name).c_str());
}

// The stored (recent) peers, as the control command "peers recent" set them.
Json recent_peers() {
  try {
    Json j = Json::parse(store_get("peer_lists", "recent"));
    if (j.is_array()) return j;
  } catch (const std::exception&) {
  }
  return Json::array();
}

std::string id_of(const Json& peer) {
  return peer.is_object() && peer.contains("id") && peer["id"].is_string() ? peer["id"].get<std::string>() : "";
}

std::mutex& g_stored_mu = *new std::mutex;
std::set<std::string>& g_stored_seen = *new std::set<std::string>;

std::string api_server() { return main_option_get("api-server"); }

// The provider login: one flow at a time; a newer start or a cancel ends the older one.
std::mutex& g_auth_mu = *new std::mutex;
Json& g_auth = *new Json(nullptr);
std::atomic<int64_t> g_auth_gen{0};

void auth_update(int64_t gen, const std::function<void(Json&)>& fn) {
  std::lock_guard lock(g_auth_mu);
  if (gen == g_auth_gen && g_auth.is_object()) fn(g_auth);
}

Json parse_object(const std::string& text) {
  try {
    Json j = Json::parse(text);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return nullptr;
}

void auth_flow(int64_t gen, std::string op, bool remember) {
  const HttpHeaders json_type{{"Content-Type", "application/json"}};
  const std::string api = api_server();
  const std::string my_id = store_get("identity", "id"), uuid = store_get("identity", "uuid");
  auto fail = [gen](const std::string& msg) { auth_update(gen, [&](Json& s) { s["failed_msg"] = msg; }); };
  if (api.empty()) return fail("No account server is set");
  Json req = Json::object();
  req["op"] = op;
  req["remember"] = remember;
  req["id"] = my_id;
  req["uuid"] = uuid;
  std::string error;
  auto started = http_send(api + "/api/oidc/auth", "post", dump(req), json_type, &error);
  Json code_reply = started ? parse_object(started->body) : Json(nullptr);
  if (!code_reply.is_object() || !code_reply.contains("code") || !code_reply["code"].is_string())
    return fail(started ? "Bad reply of the account server" : error);
  const std::string code = code_reply["code"].get<std::string>();
  auth_update(gen, [&](Json& s) {
    s["state_msg"] = "Waiting account auth";
    s["url"] = code_reply.value("url", "");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (gen == g_auth_gen && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto r = http_send(api + "/api/oidc/auth-query?code=" + code + "&id=" + my_id + "&uuid=" + uuid, "get",
                       std::nullopt, json_type, &error);
    if (!r) return fail(error);
    Json body = parse_object(r->body);
    if (!body.is_object()) return fail("Bad reply of the account server");
    if (body.contains("error")) {
      const std::string e = body["error"].is_string() ? body["error"].get<std::string>() : body["error"].dump();
      if (e == "No authed oidc is found") continue;
      return fail(e);
    }
    if (gen != g_auth_gen) return;
    // The token of a provider login is kept where every window reads it.
    if (body.contains("access_token") && body["access_token"].is_string())
      store_set("local", "access_token", body["access_token"].get<std::string>());
    if (body.contains("user") && body["user"].is_object()) store_set("local", "user_info", dump(body["user"]));
    auth_update(gen, [&](Json& s) {
      s["state_msg"] = "Login successful";
      s["auth_body"] = body;
    });
    return;
  }
  if (gen == g_auth_gen) fail("Timeout");
}

void install() {
  handle("main_get_api_server", [](const Call&) { return Answer::of(api_server()); });
  // The user's avatar as a picture: an inline image or a web address as it is, a path on
  // the account server joined to it, anything else no picture.
  handle("main_resolve_avatar_url", [](const Call& c) {
    const std::string a = c.text(0);
    if (a.rfind("data:image/", 0) == 0 || a.rfind("http://", 0) == 0 || a.rfind("https://", 0) == 0)
      return Answer::of(a);
    if (a.rfind("/", 0) == 0 && !api_server().empty()) return Answer::of(api_server() + a);
    return Answer::of(std::string());
  });

  handle("main_http_request", [](const Call& c) {
    std::optional<std::string> body;
    if (c.args.size() > 2 && c.args[2].is_string()) body = c.args[2].get<std::string>();
    start_request(c.text(0), c.text(1), std::move(body), headers_of(c.text(3)));
    return nothing();
  });
  handle("main_get_http_status", [](const Call& c) {
    std::lock_guard lock(g_http_mu);
    auto it = g_http.find(c.text(0));
    if (it == g_http.end()) return nothing();
    if (it->second.pending) return Answer::of(" ");
    // A finished result is handed out once.
    std::optional<std::string> reply = std::move(it->second.reply);
    g_http.erase(it);
    // A failed request is null, as the UI expects (its reason went to stderr).
    return reply ? Answer::of(*reply) : nothing();
  });

  handle("main_save_ab", [](const Call& c) {
    cache_write("ab_cache.json", c.text(0));
    return nothing();
  });
  handle("main_load_ab", [](const Call&) { return Answer::of(cache_read("ab_cache.json")); });
  handle("main_clear_ab", [](const Call&) {
    cache_clear("ab_cache.json");
    return nothing();
  });
  handle("main_save_group", [](const Call& c) {
    cache_write("group_cache.json", c.text(0));
    return nothing();
  });
  handle("main_load_group", [](const Call&) { return Answer::of(cache_read("group_cache.json")); });
  handle("main_clear_group", [](const Call&) {
    cache_clear("group_cache.json");
    return nothing();
  });

  handle("main_get_login_device_info", [](const Call&) {
    char host[256] = {0};
    ::gethostname(host, sizeof host - 1);
    Json j = Json::object();
    j["os"] = "linux";
    j["type"] = "client";
    j["name"] = std::string(host);
    return Answer::of(dump(j));
  });
  // Recent peers stored since the last ask (all of them at the first ask).
  handle("main_get_new_stored_peers", [](const Call&) {
    Json ids = Json::array();
    std::lock_guard lock(g_stored_mu);
    for (const auto& p : recent_peers()) {
      const std::string id = id_of(p);
      if (!id.empty() && g_stored_seen.insert(id).second) ids.push_back(id);
    }
    return Answer::of(dump(ids));
  });
  // The recent peers whose IDs the JSON list names; an empty list names all.
  handle("main_load_recent_peers_for_ab", [](const Call& c) {
    std::set<std::string> wanted;
    try {
      Json f = Json::parse(c.text(0));
      if (f.is_array())
        for (const auto& id : f)
          if (id.is_string()) wanted.insert(id.get<std::string>());
    } catch (const std::exception&) {
    }
    Json out = Json::array();
    for (const auto& p : recent_peers())
      if (wanted.empty() || wanted.count(id_of(p))) out.push_back(p);
    return Answer::of(dump(out));
  });
  handle("main_peer_exists", [](const Call& c) {
    for (const auto& p : recent_peers())
      if (id_of(p) == c.text(0)) return Answer::of(true);
    return Answer::of(false);
  });

  handle("main_account_auth", [](const Call& c) {
    const int64_t gen = ++g_auth_gen;
    {
      std::lock_guard lock(g_auth_mu);
      g_auth = Json::object();
      g_auth["state_msg"] = "Requesting account auth";
      g_auth["failed_msg"] = "";
      g_auth["url"] = nullptr;
      g_auth["url_launched"] = false;
    }
    std::thread(auth_flow, gen, c.text(0), c.flag(1)).detach();
    return nothing();
  });
  handle("main_account_auth_cancel", [](const Call&) {
    ++g_auth_gen;
    std::lock_guard lock(g_auth_mu);
    g_auth = nullptr;
    return nothing();
  });
  handle("main_account_auth_result", [](const Call&) {
    std::lock_guard lock(g_auth_mu);
    return Answer::of(g_auth.is_null() ? std::string() : dump(g_auth));
  });

  on_reset([] {
    cache_clear("ab_cache.json");
    cache_clear("group_cache.json");
    {
      std::lock_guard lock(g_http_mu);
      g_http.clear();
    }
    {
      std::lock_guard lock(g_stored_mu);
      g_stored_seen.clear();
    }
    ++g_auth_gen;
    std::lock_guard lock(g_auth_mu);
    g_auth = nullptr;
  });
}

ModuleRegistration reg("accounts", install, 0);

}  // namespace
}  // namespace standin
