#include "home/all_peers_loader.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include "bridge/kestrune_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "kestrune/json_depth.h"
#include "runtime/registry.h"
#include "runtime/task.h"

namespace kestrune {

QList<Peer> mergeAllPeers(const QList<Peer>& bookPeers, const QList<Peer>& groupPeers, const QList<Peer>& lan,
                          const QList<Peer>& recent, const QStringList& recentIds) {
  QList<OJson> records;
  QSet<QString> taken;
  for (const QList<Peer>* list : {&bookPeers, &groupPeers})
    for (const Peer& p : *list)
      if (!taken.contains(p.id)) {
        taken.insert(p.id);
        records << p.toJson();
      }
  QList<Peer> out;
  out.reserve(records.size() + lan.size() + recent.size());
  for (const OJson& r : records) {
    try {
      out << Peer::fromJson(r);
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("merge peers: ") + QString::fromUtf8(e.what());
    }
  }
  for (const QList<Peer>* list : {&lan, &recent})
    for (const Peer& p : *list)
      if (!taken.contains(p.id)) {
        taken.insert(p.id);
        out << p;
      }
  for (const QString& id : recentIds)
    if (!taken.contains(id)) {
      taken.insert(id);
      Peer bare;
      bare.id = id;
      out << bare;
    }
  return out;
}

namespace {

QString text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// How long a load waits for its event after the call was answered.
constexpr int kLoadEventWaitMs = 2000;

}  // namespace

PeerEntry PeerEntry::make(QString id, QString username, QString hostname, QString alias, QString platform) {
  PeerEntry p;
  p.id = std::move(id);
  p.username = std::move(username);
  p.hostname = std::move(hostname);
  p.alias = std::move(alias);
  p.platform = std::move(platform);
  p.idLower = p.id.toLower();
  p.usernameLower = p.username.toLower();
  p.hostnameLower = p.hostname.toLower();
  p.aliasLower = p.alias.toLower();
  return p;
}

std::optional<PeerEntry> PeerEntry::fromJson(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return std::nullopt;
  return make(text(j, "id"), text(j, "username"), text(j, "hostname"), text(j, "alias"), text(j, "platform"));
}

bool PeerEntry::matches(const QString& q) const {
  return idLower.contains(q) || usernameLower.contains(q) || hostnameLower.contains(q) || aliasLower.contains(q);
}

std::shared_ptr<PeerLists> PeerLists::of(AppInstance& app) {
  if (auto l = app.registry().tryFind<PeerLists>()) return l;
  auto lists = app.registry().put<PeerLists>(std::make_shared<PeerLists>(), true);
  std::weak_ptr<PeerLists> weak = lists;
  for (const char* event : {"load_recent_peers", "load_lan_peers"}) {
    const QString name = QString::fromLatin1(event);
    app.platformFFI().registerEventHandler(
        name, QStringLiteral("all peers"),
        [weak, name](const nlohmann::json& e) {
          if (auto l = weak.lock()) l->handleLoad(name, e);
          return Future<void>::ready();
        },
        true);
  }
  return lists;
}

void PeerLists::handleLoad(const QString& event, const nlohmann::json& e) {
  QList<PeerEntry> list;
  const QString peersText = text(e, "peers");
  const nlohmann::json peers = parseJsonOrDiscarded(peersText.toStdString());
  if (peers.is_array()) {
    for (const auto& p : peers)
      if (auto entry = PeerEntry::fromJson(p)) list.append(*entry);
  } else if (!peersText.isEmpty()) {
    qDebug().noquote() << QStringLiteral("%1: peers are not a list").arg(event);
  }
  if (event == QLatin1String("load_recent_peers")) {
    recent = std::move(list);
    recentIds = text(e, "ids").split(QLatin1Char(','), Qt::SkipEmptyParts);
    recentLoaded = true;
  } else {
    lan = std::move(list);
    lanLoaded = true;
  }
  emit loaded(event);
  emit changed();
}

AllPeersLoader::AllPeersLoader(AppInstance& app, QObject* parent) : QObject(parent), app_(app) {}

void AllPeersLoader::init(std::function<void()> rebuild) {
  rebuild_ = std::move(rebuild);
  if (!app_.platformFFI().isBound()) return;
  lists_ = PeerLists::of(app_);
  // A list that changes after the merge is merged again.
  listening_ = connect(lists_.get(), &PeerLists::changed, this, [this] {
    if (!isPeersLoaded) return;
    merge();
    if (rebuild_) rebuild_();
  });
}

Future<void> AllPeersLoader::loadList(const QString& event) {
  Promise<void> done;
  auto finished = std::make_shared<bool>(false);
  auto finish = [done, finished] {
    if (*finished) return;
    *finished = true;
    done.resolve();
  };
  auto* waiter = new QObject(this);
  connect(lists_.get(), &PeerLists::loaded, waiter, [waiter, event, finish](const QString& e) {
    if (e != event) return;
    finish();
    waiter->deleteLater();
  });
  try {
    KestruneImpl& b = app_.platformFFI().bind();
    Future<void> call = event == QLatin1String("load_recent_peers") ? b.mainLoadRecentPeers() : b.mainLoadLanPeers();
    // The list comes as an event after the call; one that never comes ends the wait.
    call.then(waiter, [waiter, finish](const Future<void>&) {
      QTimer::singleShot(kLoadEventWaitMs, waiter, [waiter, finish] {
        finish();
        waiter->deleteLater();
      });
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("Failed to load %1: %2").arg(event, QString::fromUtf8(e.what()));
    finish();
    waiter->deleteLater();
  }
  return done.future();
}

Future<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoading || isPeersLoaded || !lists_) return Future<void>::ready();
  isPeersLoading = true;
  QPointer<AllPeersLoader> self(this);
  auto run = [](QPointer<AllPeersLoader> self) -> Task<void> {
    QElapsedTimer clock;
    clock.start();
    if (self->lists_->recent.isEmpty()) co_await self->loadList(QStringLiteral("load_recent_peers"));
    if (!self) co_return;
    if (self->lists_->lan.isEmpty()) co_await self->loadList(QStringLiteral("load_lan_peers"));
    if (!self) co_return;
    self->merge();
    self->isPeersLoading = false;
    self->isPeersLoaded = true;
    if (self->rebuild_) self->rebuild_();
    // A very quick merge waits as long again, so the busy row does not just flicker.
    const qint64 took = clock.elapsed();
    if (took < 100) co_await delay(int(took), self.data());
  };
  return run(self).future();
}

void AllPeersLoader::merge() {
  QList<PeerEntry> all;
  QSet<QString> ids;
  auto add = [&](const PeerEntry& p) {
    if (ids.contains(p.id)) return;
    ids.insert(p.id);
    all.append(p);
  };
  for (const PeerEntry& p : lists_->lan) add(p);
  for (const PeerEntry& p : lists_->recent) add(p);
  for (const QString& id : lists_->recentIds) add(PeerEntry::make(id));
  peers = std::move(all);
}

void AllPeersLoader::clear() {
  disconnect(listening_);
  rebuild_ = nullptr;
}

}  // namespace kestrune
