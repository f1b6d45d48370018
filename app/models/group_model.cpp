/*
 * Fills the lists of users, device groups and peers from the account server or from a saved copy.
 * pull() guards the entry and does the follow-up work, while pullProper() reads the three listings
 * and swaps the results in after the reading is done. loadCache() fills the same lists from what
 * writeCache() saved, but gives way to a pull that is running or has finished; groupLoading and
 * initialized tell it so. After either path the "load_group_peers" event is fired and handed to
 * peersModel, which gets its peers through a getter on the same list.
 */
#include "models/group_model.h"

#include <QDebug>
#include <QSet>
#include <algorithm>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "models/account_env.h"
#include "models/account_helpers.h"
#include "models/http_service.h"
#include "models/user_model.h"
#include "runtime/task.h"

namespace kestrune::models {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// Items of one listing by key: a repeated key replaces the earlier item in place.
template <class T>
struct Merged {
  // Keeps first-seen order, while `index` maps a key to its position here. Positions stay valid
  // because nothing is ever removed: keys a, b, a give two items, the second a sitting at position
  // 0.
  QList<T> items;
  QHash<QString, qsizetype> index;
  void add(const QString& key, T item) {
    auto it = index.find(key);
    if (it != index.end()) {
      items[*it] = std::move(item);
    } else {
      // The size is read before the append, so it is the position the new item is about to take.
      index.insert(key, items.size());
      items.append(std::move(item));
    }
  }
};

}  // namespace

// The event name given here must match the one pull() and loadCache() fire. peersModel is declared
// before env_ and so is initialised first, which is why it takes the parameter `env` and not the
// member.
GroupModel::GroupModel(AccountEnv& env, QObject* parent)
    : QObject(parent),
      peersModel(new Peers(&env, [this] { return peers.items(); }, QStringLiteral("load_group_peers"),
                           QStringLiteral("group peer"), this)),
      env_(env) {}

// Runs over a copy of the map, so a callback may add or remove a listener without disturbing the
// loop.
void GroupModel::callListeners() {
  const auto listeners = listeners_;
  for (const auto& fn : listeners) fn();
}

Future<void> GroupModel::pull(bool force) {
  // The lambda captures nothing and takes `self` as a parameter: parameters are copied into the
  // coroutine frame, while captures would die with the lambda object when pull() returns.
  auto run = [](GroupModel* self, bool force) -> Task<void> {
    AccountEnv& env = self->env_;
    if (env.bridge->isDisableGroupPanel()) co_return;
    // groupLoading doubles as the guard against a second pull while one is running. These early
    // returns leave the lists, the error text and the flags as they were.
    if (!env.user || !env.user->isLogin() || self->groupLoading.get() || !env.user->networkError.get().isEmpty())
      co_return;
    // An unforced pull runs until one pull has finished; a failed pull counts as finished too.
    if (!force && self->initialized) co_return;
    self->groupLoading.set(true);
    self->groupLoadError.set(QString());
    try {
      co_await whileAlive(self, self->pullProper());
      // pullProper() catches the failures of the listings itself and leaves their text in
      // groupLoadError, so the text is tested here and not an exception. With other errors the
      // lists keep their earlier contents.
      if (self->groupLoadError.get().toLower().contains(QLatin1String("disabled"))) {
        self->users.clear();
        self->peers.clear();
        self->deviceGroups.clear();
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("pull accessibles error: ") + what(e);
    }
    self->groupLoading.set(false);
    self->initialized = true;
    // The callback holds a QPointer, which turns null when the model is destroyed, so a late call
    // does nothing.
    QPointer<GroupModel> guard(self);
    env.fire("load_group_peers", [guard] {
      if (guard) guard->peersModel->handleLoad(nlohmann::json{{"name", "load_group_peers"}});
    });
    // lastStatusCode holds the status of the last page that was answered. On 401 the user is reset
    // and nothing is saved; otherwise the lists are saved as they now stand, which after a
    // "disabled" error means empty ones.
    if (self->lastStatusCode == 401) {
      if (env.user) (void)env.user->reset(true);
    } else {
      self->writeCache();
    }
  };
  return run(this, force);
}

// Reads device groups, then users, then peers into locals, and touches the visible lists after all
// three. A failure of users or peers sets groupLoadError and returns early, so the old lists stay;
// a failure of device groups is just logged.
Future<void> GroupModel::pullProper() {
  auto run = [](GroupModel* self) -> Task<void> {
    AccountEnv& env = self->env_;
    const QString api = co_await whileAlive(self, env.bridge->mainGetApiServer());
    const HttpHeaderMap headers = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
    // `send` outlives this lambda's call, so it captures the client pointer and the headers by
    // value. Every page of the three listings thus carries the token read at the start.
    auto listing = [self, &env, api, headers](const char* path, QList<std::pair<QString, QString>> extra,
                                            std::function<void(const OJson&)> item,
                                            std::function<QString(const QString&)> mapError) {
      PagedRead r;
      HttpClient* http = env.http;
      r.send = [http, headers](const QString& url) { return http->get(url, headers); };
      r.address = api + QString::fromLatin1(path);
      r.extra = std::move(extra);
      r.item = std::move(item);
      r.mapError = std::move(mapError);
      r.status = &self->lastStatusCode;
      return readAllPages(std::move(r));
    };
    const QList<std::pair<QString, QString>> accessible{{QStringLiteral("accessible"), QString()},
                                                        {QStringLiteral("status"), QStringLiteral("1")}};
    auto failed = [self, &env](const char* what_, const std::exception& e) {
      qDebug().noquote() << QString::fromLatin1(what_) + what(e);
      self->groupLoadError.set(env.tr(QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                               env.tr(what(e)));
    };

    Merged<DeviceGroupPayload> groups;
    try {
      co_await whileAlive(self, listing("/api/device-group/accessible", {}, [&groups](const OJson& item) {
        DeviceGroupPayload g{jsonText(item, "name")};
        groups.add(g.name, g);
      }, {}));
    } catch (const std::exception& e) {
      // Groups from pages read before the failure stay in `groups` and are shown.
      qDebug().noquote() << QStringLiteral("get accessible device groups: ") + what(e);
    }
    // QString's operator< compares code units, so the order is case-sensitive: "Zoo" comes before
    // "alpha".
    std::stable_sort(groups.items.begin(), groups.items.end(),
                     [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });

    Merged<UserPayload> users;
    try {
      co_await whileAlive(self, listing("/api/users", accessible, [&users](const OJson& item) {
        UserPayload u = UserPayload::fromJson(item);
        users.add(u.name, u);
      }, [&env](const QString& e) {
        // The server is older than this client needs.
        if (e == QLatin1String("Admin required!") || e.contains(QLatin1String("ambiguous column name: status")))
          return env.tr(QStringLiteral("upgrade_kestrune_dravenor_to_{1.1.10}_tip"));
        return e;
      }));
    } catch (const std::exception& e) {
      failed("get accessible users: ", e);
      co_return;
    }

    Merged<Peer> peers;
    try {
      co_await whileAlive(self, listing("/api/peers", accessible, [&peers](const OJson& item) {
        Peer p = PeerPayload::fromJson(item).toPeer();
        peers.add(p.id, p);
      }, {}));
    } catch (const std::exception& e) {
      failed("get accessible peers: ", e);
      co_return;
    }

    // No co_await follows from here on, so no other coroutine step can slip in between the changes
    // to the lists.
    self->deviceGroups.set(groups.items);
    QList<UserPayload> userList = users.items;
    const QString me = env.user ? env.user->userName.get() : QString();
    for (qsizetype i = 0; i < userList.size(); ++i)
      if (userList[i].name == me) {
        // The logged-in user goes first and the rest keep the server's order: ann, bob, me becomes
        // me, ann, bob. One move is enough because Merged leaves each name once.
        userList.move(i, 0);
        break;
      }
    self->users.set(userList);
    const QString selected = self->selectedAccessibleItemName.get();
    const bool known = std::any_of(userList.begin(), userList.end(), [&](const UserPayload& u) { return u.name == selected; }) ||
                       std::any_of(groups.items.begin(), groups.items.end(),
                                   [&](const DeviceGroupPayload& g) { return g.name == selected; });
    // A selection that is neither a user nor a device group any more is dropped, since it would
    // name an item that is gone.
    if (!known) self->selectedAccessibleItemName.set(QString());
    // The online marks live in the list the online replies reach.
    QSet<QString> online;
    // Must run before peers.set() below, which replaces the list that holds these marks. An id
    // online in either list stays online, and an id new to both starts as offline whatever the
    // listing said.
    for (const auto& p : self->peers.items())
      if (p.online) online.insert(p.id);
    for (const auto& p : self->peersModel->peers())
      if (p.online) online.insert(p.id);
    QList<Peer> next = peers.items;
    for (auto& p : next) p.online = online.contains(p.id);
    self->peers.set(next);
    self->groupLoadError.set(QString());
    // Comes after peers.set(), so the listeners find the new list.
    self->callListeners();
  };
  return run(this);
}

void GroupModel::writeCache() {
  try {
    OJson cache = OJson::object();
    // The token ties the cache to one login; loadCache() ignores a cache whose token differs from
    // the current one.
    cache["access_token"] = env_.localOption(QStringLiteral("access_token")).toStdString();
    OJson groups = OJson::array(), users = OJson::array(), devices = OJson::array();
    for (const auto& g : deviceGroups.items()) groups.push_back(g.toGroupCacheJson());
    for (const auto& u : this->users.items()) users.push_back(u.toGroupCacheJson());
    for (const auto& p : peers.items()) devices.push_back(p.toGroupCacheJson());
    cache["device_groups"] = groups;
    cache["users"] = users;
    cache["peers"] = devices;
    // The save is not awaited. The handler captures nothing of the model, so it can run after the
    // model is gone; a failure is logged here or, when thrown at once, in the catch below.
    env_.bridge->mainSaveGroup(q(cache.dump())).then([](const Future<void>& f) {
      if (f.hasError()) qDebug().noquote() << QStringLiteral("group save:") + QString::fromStdString(f.errorText());
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("group save:") + what(e);
  }
}

Future<void> GroupModel::loadCache() {
  auto run = [](GroupModel* self) -> Task<void> {
    if (self->cacheLoaded) co_return;
    if (self->groupLoading.get() || self->initialized) co_return;
    // Set before the first suspension, so a second call cannot start another load. It stays set
    // when the load fails or finds no token: there is one attempt per model.
    self->cacheLoaded = true;
    try {
      const QString token = self->env_.localOption(QStringLiteral("access_token"));
      if (token.isEmpty()) co_return;
      const QString text = co_await whileAlive(self, self->env_.bridge->mainLoadGroup());
      // Checked again because a pull may have started or finished during the await, and its lists
      // are newer than the cache.
      if (self->groupLoading.get() || self->initialized) co_return;
      if (text.isEmpty()) co_return;
      const OJson cache = parseJson<OJson>(text.toStdString());
      // A cache without a token yields null here, which differs from the token text and is refused
      // as well.
      if (cache.is_null() || !cache.is_object() || cache.value("access_token", OJson()) != token.toStdString()) co_return;
      self->deviceGroups.clear();
      self->users.clear();
      self->peers.clear();
      // A section that is missing or not an array leaves its list empty, without failing the
      // others.
      if (cache.contains("device_groups") && cache["device_groups"].is_array())
        for (const auto& g : cache["device_groups"]) self->deviceGroups.append(DeviceGroupPayload{jsonText(g, "name")});
      if (cache.contains("users") && cache["users"].is_array())
        for (const auto& u : cache["users"]) self->users.append(UserPayload::fromJson(u));
      if (cache.contains("peers") && cache["peers"].is_array()) {
        for (const auto& p : cache["peers"]) {
          Peer peer = Peer::fromJson(p);
          // The cache writes the login name as "login_name".
          if (p.contains("login_name") && p["login_name"].is_string()) peer.loginName = q(p["login_name"].get<std::string>());
          self->peers.append(peer);
        }
        self->callListeners();
      }
      // The panel shows the cached devices while the first pull runs.
      QPointer<GroupModel> guard(self);
      self->env_.fire("load_group_peers", [guard] {
        if (guard) guard->peersModel->handleLoad(nlohmann::json{{"name", "load_group_peers"}});
      });
      qDebug().noquote() << QStringLiteral("group cache loaded: %1 devices").arg(self->peers.size());
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("load group cache: ") + what(e);
    }
  };
  return run(this);
}

// Empties the lists before waiting for the stored cache to be cleared, so the old account's items
// vanish at once. initialized and cacheLoaded keep their values: after a finished pull, just a
// forced pull() fills the lists again.
Future<void> GroupModel::reset() {
  auto run = [](GroupModel* self) -> Task<void> {
    self->groupLoadError.set(QString());
    self->deviceGroups.clear();
    self->users.clear();
    self->peers.clear();
    self->selectedAccessibleItemName.set(QString());
    co_await whileAlive(self, self->env_.bridge->mainClearGroup());
  };
  return run(this);
}

}  // namespace kestrune::models
