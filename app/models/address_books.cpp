/*
 * Implements the two kinds of address book behind BaseAb. Ab sends a change as requests for single
 * peers or tags and mostly leaves its own lists alone until the next pull, while LegacyAb edits
 * its lists and then uploads the whole book, so it insists on having read the server's book first.
 * Pulls enter through BaseAb::pullAb, which keeps the loading state and calls the kind's
 * pullAbImpl. The coroutines wait through whileAlive and recheck a QPointer before touching a book
 * that may have been destroyed meanwhile. Failures surface as pullError, pushError, toasts or log
 * lines.
 */
#include "models/address_books.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "models/ab_model.h"
#include "models/account_env.h"
#include "models/account_helpers.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "runtime/task.h"

namespace kestrune::models {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// An error that is not text is given as its JSON, so {"error": 5} yields "5". Callers must first
// check that the key exists, because reading a missing key from a const JSON object is undefined.
QString errorOf(const OJson& obj) {
  const OJson& e = obj["error"];
  return e.is_string() ? q(e.get<std::string>()) : q(e.dump());
}

QList<quint32> colorValues(const QMap<QString, quint32>& m) { return m.values(); }

}  // namespace

AbProfile AbProfile::fromJson(const OJson& j) {
  AbProfile p;
  p.guid = jsonText(j, "guid");
  p.name = jsonText(j, "name");
  p.owner = jsonText(j, "owner");
  (void)jsonText(j, "note");
  if (j.contains("info")) p.info = j["info"];
  // A missing rule keeps the member's default, but a present one must be an integer: both null and
  // a quoted "3" throw, and the caller gets no profile.
  if (j.contains("rule")) {
    if (!j["rule"].is_number_integer()) throw std::runtime_error("\"rule\" is not an integer");
    p.rule = j["rule"].get<int>();
  }
  return p;
}

BaseAb::BaseAb(AccountEnv& env, Kind k, QObject* parent) : QObject(parent), kind(k), env_(env) {}

bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == QLatin1String(kPersonalAbName) || n == QLatin1String(kLegacyAbName);
}

// Edits the map in place. A "tags" value that is not an array is dropped altogether; an array
// loses the entries that are not text or that tagContainBy turns down. If just "work" passes,
// ["work", "old", 3] becomes ["work"].
void BaseAb::removeNonExistentTags(OJson& map) const {
  try {
    if (!map.contains("tags")) return;
    OJson old = map["tags"];
    map.erase("tags");
    if (!old.is_array()) return;
    OJson kept = OJson::array();
    for (const auto& t : old)
      if (t.is_string() && tagContainBy(q(t.get<std::string>()))) kept.push_back(t);
    map["tags"] = kept;
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("removeNonExistentTags: ") + what(e);
  }
}

quint32 BaseAb::newTagColor(const QString& tag) const {
  return str2color2(tag, colorValues(tagColors.map())).rgba();
}

// A quiet pull leaves pullError as it was, and the reset of the login asks for a non-empty
// pullError. A 401 in a quiet pull therefore signs the user out only while an earlier error is
// still set.
void BaseAb::pullFailed(const QString& failure, int status, bool quiet) {
  if (!quiet)
    pullError.set(env_.tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + env_.tr(failure));
  if (!pullError.get().isEmpty() && status == 401 && env_.user) (void)env_.user->reset(true);
}

Future<void> BaseAb::pullAb(bool quiet) {
  // The coroutine lambdas here capture nothing and take self as a parameter. Parameters are copied
  // into the coroutine's frame, while captures would stay in the lambda object, which is gone once
  // this function returns, and a resumed coroutine would read freed memory.
  auto run = [](BaseAb* self, bool quiet) -> Task<void> {
    // A call made during a running pull completes at once and does not wait for that pull, so its
    // caller must not take completion as a sign of fresh lists.
    if (self->pulling) co_return;
    self->pulling = true;
    if (!quiet) {
      self->abLoading.set(true);
      self->pullError.set(QString());
    }
    self->initialized = false;
    qDebug().noquote() << QStringLiteral("pull ab \"") + self->name() + QLatin1Char('"');
    QPointer<BaseAb> guard(self);
    bool ok = false;
    // Exceptions have to stop here, because the lines after the try must still run: a pulling flag
    // left at true would turn away later pulls of this book.
    try {
      ok = co_await whileAlive(self, self->pullAbImpl(quiet));
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("Error occurred while pulling address book: ") + what(e);
    }
    if (!guard) co_return;
    self->initialized = ok;
    self->abLoading.set(false);
    self->pulling = false;
  };
  return run(this, quiet);
}

// ---- Ab

Ab::Ab(AccountEnv& env, AbProfile profile, bool personal, QObject* parent)
    : BaseAb(env, Kind::ab, parent), profile_(std::move(profile)), personal_(personal) {}

// Compares before the move and notifies after it, so listeners of profileChanged already read the
// new profile, and a list pull that brings the same values stays silent.
void Ab::setSharedProfile(AbProfile p) {
  const bool differs = p.rule != profile_.rule || p.owner != profile_.owner || p.info != profile_.info ||
                       p.guid != profile_.guid || p.name != profile_.name;
  profile_ = std::move(p);
  if (differs) profileChanged.refresh();
}

// A personal book goes by the fixed constant whatever its profile says; BaseAb::isPersonal()
// relies on this, since it compares names.
QString Ab::name() const { return personal_ ? QString::fromLatin1(kPersonalAbName) : profile_.name; }

// A limit of 0 or less means no limit, which also covers an unset env_.ab. With a limit of 100, a
// book of 99 peers is not full and one of 100 is.
bool Ab::isFull() const {
  const int max = env_.ab ? env_.ab->maxPeerOneAb : 0;
  return max >= 1 && peers.size() >= max;
}

// Reads the peers, then the tags, and returns true only if both reads succeed. The two parts are
// stored independently: a peer listing that breaks off halfway still shows the peers read so far,
// and the tags are still requested unless the login has ended.
Future<bool> Ab::pullAbImpl(bool quiet) {
  auto run = [](Ab* self, bool quiet) -> Task<bool> {
    AccountEnv& env = self->env_;
    HttpHeaderMap headers = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // The posts of this pull carry no body; the address alone says what is wanted.
    headers.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
    const QString api = co_await whileAlive(self, env.bridge->mainGetApiServer());
    QPointer<Ab> guard(self);
    HttpClient* http = env.http;

    // Peers, page by page; whatever was read stays.
    QList<Peer> peers;
    // Maps a peer's id to its place in the list, so a peer repeated on a later page replaces the
    // earlier record without moving: A, B and then a newer A give the newer A, B.
    QHash<QString, qsizetype> index;
    int status = 200;
    bool peersOk = true, signedOut = false;
    try {
      PagedRead r;
      r.send = [http, headers](const QString& u) { return http->post(u, headers); };
      r.address = api + QStringLiteral("/api/ab/peers");
      r.extra = {{QStringLiteral("ab"), self->profile_.guid}};
      // The read gets a pointer to status, so the catch below can pass an HTTP code to pullFailed
      // along with the exception's text. status, peers and index live in this coroutine's frame,
      // which stays in place while it is suspended.
      r.status = &status;
      r.item = [&peers, &index](const OJson& item) {
        if (!item.is_object()) throw std::runtime_error("a peer is not an object");
        Peer p = Peer::fromJson(item);
        if (auto it = index.find(p.id); it != index.end()) {
          peers[*it] = p;
        } else {
          index.insert(p.id, peers.size());
          peers.append(p);
        }
      };
      co_await whileAlive(self, readAllPages(std::move(r)));
    } catch (const std::exception& e) {
      peersOk = false;
      if (guard) {
        self->pullFailed(what(e), status, quiet);
        // Repeats pullFailed's own test on the status and pullError, and must run after it,
        // because a pull that is not quiet sets pullError there.
        signedOut = status == 401 && !self->pullError.get().isEmpty();
      }
    }
    if (!guard) co_return false;
    {
      // Online marks survive a re-read.
      QSet<QString> online;
      for (const auto& p : self->peers.items())
        if (p.online) online.insert(p.id);
      for (auto& p : peers) p.online = online.contains(p.id);
    }
    self->peers.set(peers);
    // A 401 ended the login (and goes on to empty the books): nothing more to read.
    if (signedOut) co_return false;

    // The tags are read whatever else became of the peers: a book whose peer listing fails
    // still shows its tags.
    QList<AbTag> tags;
    bool tagsOk = true;
    try {
      const HttpResponse resp = co_await whileAlive(self, http->post(api + QStringLiteral("/api/ab/tags/") + self->profile_.guid, headers));
      status = resp.statusCode;
      // The body is decoded before the status is checked, so a message thrown by the decoder is
      // the one reported; the bare "HTTP 503" appears only when the body did decode as a list.
      const OJson list = jsonDecodeRespList(resp);
      if (resp.statusCode != 200) throw AccountError(QStringLiteral("HTTP %1").arg(resp.statusCode));
      for (const auto& item : list) {
        if (!item.is_object()) throw std::runtime_error("a tag is not an object");
        AbTag t{jsonText(item, "name"), 0};
        if (!item.contains("color") || !item["color"].is_number_integer())
          throw std::runtime_error("a tag without an integer \"color\"");
        // Read as 64 bits because an opaque ARGB value does not fit a signed 32-bit integer: red,
        // 0xFFF44336, is 4294198070. The narrowing also accepts the signed spelling, as -769226
        // gives the same bits.
        t.color = static_cast<quint32>(item["color"].get<int64_t>());
        bool replaced = false;
        // A repeated name overwrites the earlier tag in its place, so the names stay unique and
        // match the keys of the colour map built from them below.
        for (auto& old : tags)
          if (old.name == t.name) {
            old = t;
            replaced = true;
          }
        if (!replaced) tags.append(t);
      }
    } catch (const std::exception& e) {
      tagsOk = false;
      // Unlike the peers, a tag list that fails partway is thrown away, and the empty names and
      // colours are stored below.
      tags.clear();
      if (guard) self->pullFailed(what(e), status, quiet);
    }
    if (!guard) co_return false;
    QStringList names;
    QMap<QString, quint32> colors;
    for (const auto& t : tags) {
      names.append(t.name);
      colors.insert(t.name, t.color);
    }
    self->tags.set(names);
    self->tagColors.set(colors);
    co_return peersOk && tagsOk;
  };
  return run(this, quiet);
}

// Sends one JSON request and returns the decoded failure text; the callers take an empty text as
// success. Trouble that is thrown is not caught here but left to them. The token is read again for
// each request, so a new login takes effect without rebuilding the book.
Future<QString> Ab::action(HttpMethod method, QString path, OJson body) {
  auto run = [](Ab* self, HttpMethod method, QString path, OJson body) -> Task<QString> {
    HttpHeaderMap headers = getHttpHeaders(self->env_.localOption(QStringLiteral("access_token")));
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const QString api = co_await whileAlive(self, self->env_.bridge->mainGetApiServer());
    const HttpResponse r =
        co_await whileAlive(self, self->env_.http->send(api + path, method, headers, QByteArray::fromStdString(body.dump())));
    co_return jsonDecodeActionResp(r);
  };
  return run(this, method, std::move(path), std::move(body));
}

// Sends the requests one after another and stops at the first failure, without undoing the earlier
// ones: if B is refused among A, B and C, A stays changed and C is not sent. A refusal is shown as
// a toast, an exception is only logged, and an empty list counts as success.
Future<bool> Ab::actions(const char* logPrefix, HttpMethod method, QList<std::pair<QString, OJson>> requests) {
  auto run = [](Ab* self, QString prefix, HttpMethod method, QList<std::pair<QString, OJson>> requests) -> Task<bool> {
    try {
      for (auto& [path, body] : requests) {
        const QString failure = co_await whileAlive(self, self->action(method, path, body));
        if (!failure.isEmpty()) {
          self->env_.toast(failure, true);
          co_return false;
        }
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << prefix + what(e);
      co_return false;
    }
    co_return true;
  };
  return run(this, QString::fromLatin1(logPrefix), method, std::move(requests));
}

// Returns nothing on success, otherwise the text of the first failure, after which the remaining
// maps are not sent. Peers added before it stay on the server, and the local list is not touched,
// so the caller has to pull to see them.
Future<std::optional<QString>> Ab::addPeers(QList<OJson> maps) {
  auto run = [](Ab* self, QList<OJson> maps) -> Task<std::optional<QString>> {
    try {
      const qsizetype before = self->peers.size();
      const int max = self->env_.ab ? self->env_.ab->maxPeerOneAb : 0;
      for (auto& map : maps) {
        const QString id = jsonText(map, "id");
        bool known = false;
        for (const auto& p : self->peers.items()) known = known || p.id == id;
        // Known ids are skipped before the limit is checked, so adding a peer again to a full book
        // is no error.
        if (known) continue;
        if (max > 0 && before >= max) co_return self->env_.tr(QStringLiteral("exceed_max_devices"));
        // A personal book sends the hash and a shared one the password; the other key must not go
        // out with the map.
        map.erase(self->personal_ ? "password" : "hash");
        const QString failure =
            co_await whileAlive(self, self->action(HttpMethod::post, QStringLiteral("/api/ab/peer/add/") + self->profile_.guid, map));
        if (!failure.isEmpty()) co_return failure;
      }
    } catch (const std::exception& e) {
      co_return what(e);
    }
    co_return std::nullopt;
  };
  return run(this, std::move(maps));
}

Future<bool> Ab::changeTagForPeers(QStringList ids, QStringList tags) {
  QList<std::pair<QString, OJson>> reqs;
  for (const auto& id : ids) reqs.append({QStringLiteral("/api/ab/peer/update/") + profile_.guid, OJson{{"id", s(id)}, {"tags", textList(tags)}}});
  return actions("changeTagForPeers err: ", HttpMethod::put, reqs);
}

Future<bool> Ab::changeAlias(QString alias, QString id) {
  return actions("changeAlias err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/peer/update/") + profile_.guid, OJson{{"id", s(id)}, {"alias", s(alias)}}}});
}

Future<bool> Ab::changeNote(QString id, QString note) {
  return actions("changeNote err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/peer/update/") + profile_.guid, OJson{{"id", s(id)}, {"note", s(note)}}}});
}

// Shared books alone carry this password, so a personal one returns false without a request.
Future<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal_) return Future<bool>::ready(false);
  return actions("changeSharedPassword err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/peer/update/") + profile_.guid, OJson{{"id", s(id)}, {"password", s(password)}}}});
}

Future<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal_) return Future<bool>::ready(false);
  bool known = false;
  for (const auto& p : peers.items()) known = known || p.id == id;
  // An id outside this book counts as done, since there is no record to update; a shared book, by
  // contrast, has answered false above.
  if (!known) return Future<bool>::ready(true);
  return actions("changeSharedPassword err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/peer/update/") + profile_.guid, OJson{{"id", s(id)}, {"hash", s(hash)}}}});
}

// The ids travel as one JSON array in a single request, so there is no partial progress between
// requests as there is in changeTagForPeers.
Future<bool> Ab::deletePeers(QStringList ids) {
  return actions("deletePeers err: ", HttpMethod::delete_, {{QStringLiteral("/api/ab/peer/") + profile_.guid, textList(ids)}});
}

Future<bool> Ab::addTags(QStringList tags) {
  // Each new tag's colour avoids the ones before it.
  QList<std::pair<QString, OJson>> reqs;
  QList<quint32> inUse = colorValues(tagColors.map());
  for (const auto& tag : tags) {
    // "ab" and "ba" both sum to 195 and would both be orange. With no colours in use, the first
    // gets orange and the second moves on to red, the first free palette entry.
    const quint32 color = str2color2(tag, inUse).rgba();
    inUse.append(color);
    reqs.append({QStringLiteral("/api/ab/tag/add/") + profile_.guid, OJson{{"name", s(tag)}, {"color", color}}});
  }
  return actions("addTags err: ", HttpMethod::post, reqs);
}

Future<bool> Ab::renameTag(QString oldName, QString newName) {
  // Checked against the local tags before anything is sent. Renaming a tag to its own name is
  // refused here too, because the list already contains it.
  if (tags.items().contains(newName)) {
    env_.toast(QStringLiteral("Tag %1 already exists").arg(newName), true);
    return Future<bool>::ready(false);
  }
  return actions("renameTag err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/tag/rename/") + profile_.guid, OJson{{"old", s(oldName)}, {"new", s(newName)}}}});
}

Future<bool> Ab::setTagColor(QString tag, QColor color) {
  return actions("setTagColor err: ", HttpMethod::put,
                 {{QStringLiteral("/api/ab/tag/update/") + profile_.guid, OJson{{"name", s(tag)}, {"color", color.rgba()}}}});
}

Future<bool> Ab::deleteTag(QString tag) {
  return actions("deleteTag err: ", HttpMethod::delete_, {{QStringLiteral("/api/ab/tag/") + profile_.guid, textList({tag})}});
}

// Updates peers already in the book from the recent sessions and adds none. One request goes out
// per peer that differs, holding the id and the changed fields, so a book that is up to date
// causes no traffic.
Future<void> Ab::syncFromRecent(QList<Peer> recent) {
  auto run = [](Ab* self, QList<Peer> recent) -> Task<void> {
    QPointer<Ab> guard(self);
    try {
      bool refresh = false, hashTaken = false;
      // A copy, because the loop suspends at each request: a pull may replace self->peers
      // meanwhile, and the references into this list must stay valid.
      QList<Peer> list = self->peers.items();
      for (auto& p : list) {
        const Peer* r = nullptr;
        for (const auto& c : recent)
          if (c.id == p.id) {
            r = &c;
            break;
          }
        if (!r) continue;
        OJson changes = OJson::object();
        // A peer marked same_server keeps the username, hostname and platform the book has; its
        // hash is still compared below.
        if (p.same_server != true) {
          // An empty recent value does not erase a stored one. With a stored hostname "pc1", a
          // recent "" changes nothing, while "pc2" is taken over and added to the request.
          auto take = [&changes](QString& mine, const QString& theirs, const char* key) {
            if (!theirs.isEmpty() && theirs != mine) {
              mine = theirs;
              changes[key] = s(theirs);
            }
          };
          take(p.username, r->username, "username");
          take(p.hostname, r->hostname, "hostname");
          take(p.platform, r->platform, "platform");
        }
        if (self->personal_ && !r->hash.isEmpty() && r->hash != p.hash) {
          p.hash = r->hash;
          changes["hash"] = s(r->hash);
          hashTaken = true;
        }
        if (changes.empty()) continue;
        OJson body = OJson::object();
        body["id"] = s(p.id);
        for (const auto& [k, v] : changes.items()) body[k] = v;
        const QString failure =
            co_await whileAlive(self, self->action(HttpMethod::put, QStringLiteral("/api/ab/peer/update/") + self->profile_.guid, body));
        if (!guard) co_return;
        // A refused update is only logged and the loop goes on with the next peer. An exception
        // instead leaves the loop for the catch below, which skips storing the list.
        if (failure.isEmpty())
          refresh = true;
        else
          qDebug().noquote() << QStringLiteral("syncOnePeer errMsg: ") + failure;
      }
      // The local changes show until the next pull.
      if (refresh && self->env_.ab && self->env_.ab->current() == self) self->peers.set(list);
      if (hashTaken) {
        if (!refresh) self->peers.set(list);
        if (self->env_.ab) self->env_.ab->saveCache();
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("syncFromRecent err: ") + what(e);
    }
  };
  return run(this, std::move(recent));
}

// ---- LegacyAb

LegacyAb::LegacyAb(AccountEnv& env, QObject* parent) : BaseAb(env, Kind::legacy, parent) {}

Future<bool> LegacyAb::pullAbImpl(bool quiet) {
  auto run = [](LegacyAb* self, bool quiet) -> Task<bool> {
    AccountEnv& env = self->env_;
    HttpHeaderMap headers = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    QPointer<LegacyAb> guard(self);
    // Stays 0 until a response arrives, so a failed connection cannot pass for a 401 in
    // pullFailed.
    int status = 0;
    try {
      const QString api = co_await whileAlive(self, env.bridge->mainGetApiServer());
      const HttpResponse resp = co_await whileAlive(self, env.http->get(api + QStringLiteral("/api/ab"), headers));
      if (!guard) co_return false;
      status = resp.statusCode;
      const QString body = decodeHttpResponse(resp.body);
      // The book counts as read, so changes may be pushed into it, yet the result is false and
      // pullAb leaves initialized unset.
      if (body.toLower() == QLatin1String("null")) {
        // An empty book on the server.
        self->tags.clear();
        self->tagColors.clear();
        self->peers.clear();
        self->serverRead_ = true;
        co_return false;
      }
      // An empty body says nothing about the book, so the lists stay and serverRead_ is not set.
      if (body.isEmpty()) co_return false;
      const OJson obj = jsonDecodeRespMap(resp);
      if (obj.contains("error")) throw AccountError(errorOf(obj));
      if (obj.contains("data")) {
        if (!obj["data"].is_string()) throw std::runtime_error("\"data\" is not a text");
        // "data" is JSON inside a JSON text and needs this second parse, as in {"data":
        // "{\"tags\": []}"}. A null inside leaves the lists alone but still counts as a read.
        const OJson book = parseJson<OJson>(obj["data"].get<std::string>());
        if (!book.is_null()) self->deserialize(book);
        // Set after deserialize, so a book that could not be parsed does not open the way for an
        // upload over it.
        self->serverRead_ = true;
        co_return true;
      }
      co_return false;
    } catch (const std::exception& e) {
      if (guard) self->pullFailed(what(e), status, quiet);
    }
    co_return false;
  };
  return run(this, quiet);
}

// Gives each listed tag without a colour one of its own. The colours in use are collected anew at
// each turn, so two tags filled in the same call avoid each other while the palette has a free
// entry.
void LegacyAb::fillTagColors() {
  QMap<QString, quint32> colors = tagColors.map();
  for (const auto& tag : tags.items())
    if (!colors.contains(tag)) colors.insert(tag, str2color2(tag, colors.values()).rgba());
  tagColors.set(colors);
}

// Parses into locals and stores them at the end, so a malformed peer or colour text throws before
// the current lists are touched. Online marks are carried over by id from the old peers.
void LegacyAb::deserialize(const OJson& book) {
  QSet<QString> online;
  for (const auto& p : peers.items())
    if (p.online) online.insert(p.id);
  QStringList t;
  QList<Peer> list;
  QMap<QString, quint32> colors;
  // A tag that is not text is kept as its JSON, so the number 7 becomes the tag "7".
  if (book.contains("tags") && book["tags"].is_array())
    for (const auto& tag : book["tags"]) t.append(tag.is_string() ? q(tag.get<std::string>()) : q(tag.dump()));
  if (book.contains("peers") && book["peers"].is_array())
    for (const auto& p : book["peers"]) {
      if (!p.is_object()) throw std::runtime_error("a peer is not an object");
      Peer peer = Peer::fromJson(p);
      peer.online = online.contains(peer.id);
      list.append(peer);
    }
  if (book.contains("tag_colors") && book["tag_colors"].is_string()) {
    // The colours are a JSON text of their own within the book. Entries that are not integers are
    // skipped, and fillTagColors then picks a colour for those tags.
    const OJson c = parseJson<OJson>(book["tag_colors"].get<std::string>());
    if (c.is_object())
      for (const auto& [k, v] : c.items())
        if (v.is_number_integer()) colors.insert(q(k), static_cast<quint32>(v.get<int64_t>()));
  }
  tags.set(t);
  peers.set(list);
  tagColors.set(colors);
  fillTagColors();
}

// Writes the shape deserialize reads, with "tag_colors" as a text and not as an object. The
// missing colours are filled first, so each tag goes out with one.
OJson LegacyAb::serialize() {
  fillTagColors();
  OJson colors = OJson::object();
  for (auto it = tagColors.map().cbegin(); it != tagColors.map().cend(); ++it) colors[s(it.key())] = it.value();
  OJson list = OJson::array();
  for (const auto& p : peers.items()) list.push_back(p.toCustomJson(true));
  OJson book = OJson::object();
  book["tags"] = textList(tags.items());
  book["peers"] = list;
  book["tag_colors"] = colors.dump();
  return book;
}

// Pulls quietly if the book has not been read yet, then judges by serverRead_ and not by
// initialized, because a book the server reports as null counts as read but leaves initialized
// false. A failure is left in pushError for the caller to show.
Future<bool> LegacyAb::ensureRead() {
  auto run = [](LegacyAb* self) -> Task<bool> {
    if (self->serverRead_) co_return true;
    QPointer<LegacyAb> guard(self);
    co_await whileAlive(self, self->pullAb(true));
    if (!guard) co_return false;
    if (self->serverRead_) co_return true;
    self->pushError.set(self->env_.tr(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") +
                        self->env_.tr(QStringLiteral("Failed to read the address book from the server")));
    co_return false;
  };
  return run(this);
}

Future<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  auto run = [](LegacyAb* self, bool toastIfFail, bool toastIfSucc) -> Task<bool> {
    AccountEnv& env = self->env_;
    qDebug().noquote() << QStringLiteral("pushAb: toastIfFail:%1, toastIfSucc:%2").arg(toastIfFail).arg(toastIfSucc);
    if (!env.user || !env.user->isLogin()) co_return false;
    self->pushError.set(QString());
    self->peers.refresh();
    QPointer<LegacyAb> guard(self);
    // Never over a book that was not read: it would replace the server's.
    if (!co_await whileAlive(self, self->ensureRead())) {
      if (guard && toastIfFail) env.toast(self->pushError.get(), true);
      co_return false;
    }
    QString failure;
    try {
      HttpHeaderMap headers = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
      headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
      // Serialized after ensureRead, since a pull made there may have replaced the lists.
      const OJson body{{"data", self->serialize().dump()}};
      const QString api = co_await whileAlive(self, env.bridge->mainGetApiServer());
      const HttpResponse resp =
          co_await whileAlive(self, env.http->post(api + QStringLiteral("/api/ab"), headers, QByteArray::fromStdString(body.dump())));
      const QString text = decodeHttpResponse(resp.body);
      // A 200 with an empty body or "null" is a success; so is a 200 with a JSON object that has
      // no "error", tested next. A body that does not parse simply leaves ok at false.
      bool ok = resp.statusCode == 200 && (text.isEmpty() || text.toLower() == QLatin1String("null"));
      if (!ok) {
        try {
          const OJson j = parseJson<OJson>(text.toStdString());
          ok = resp.statusCode == 200 && j.is_object() && !j.contains("error");
        } catch (const std::exception&) {
        }
      }
      if (!ok) {
        const OJson obj = jsonDecodeRespMap(resp);
        // Once the body decodes as an object, its own error text comes before the status: a 500
        // with {"error": "full"} reports "full", not "HTTP 500".
        if (obj.contains("error")) throw AccountError(errorOf(obj));
        if (resp.statusCode != 200) throw AccountError(QStringLiteral("HTTP %1").arg(resp.statusCode));
      }
    } catch (const std::exception& e) {
      failure = what(e);
    }
    if (!guard) co_return false;
    if (!failure.isEmpty()) {
      self->pushError.set(env.tr(QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + env.tr(failure));
      if (toastIfFail) env.toast(self->pushError.get(), true);
      co_return false;
    }
    if (toastIfSucc) env.toast(env.tr(QStringLiteral("Successful")));
    co_return true;
  };
  return run(this, toastIfFail, toastIfSucc);
}

// Merges the maps into the list and uploads it once. The caller gets a fixed failure text, while
// the particular reason stays in pushError.
Future<std::optional<QString>> LegacyAb::addPeers(QList<OJson> maps) {
  auto run = [](LegacyAb* self, QList<OJson> maps) -> Task<std::optional<QString>> {
    QPointer<LegacyAb> guard(self);
    if (!co_await whileAlive(self, self->ensureRead())) co_return QStringLiteral("Failed to push to server");
    if (!guard) co_return std::nullopt;
    // Taken after the read, which may have replaced the peers; a copy made earlier would put the
    // old ones back.
    QList<Peer> list = self->peers.items();
    for (auto& map : maps) {
      map.erase("password");
      const Peer newer = Peer::fromJson(map);
      // Points into list, so it must not be used after the append below, which may move the
      // elements. Since list grows, a repeated id in maps merges into the entry just appended.
      Peer* stored = nullptr;
      for (auto& p : list)
        if (p.id == newer.id) {
          stored = &p;
          break;
        }
      if (!stored) {
        list.append(newer);
        continue;
      }
      // Non-empty new values win, except for the alias, which is taken only where none is stored.
      // A stored alias "office" with hostname "pc1", merged with "home" and "pc2", ends as
      // "office" with "pc2".
      auto take = [](QString& mine, const QString& theirs) {
        if (!theirs.isEmpty()) mine = theirs;
      };
      take(stored->hash, newer.hash);
      take(stored->username, newer.username);
      take(stored->hostname, newer.hostname);
      take(stored->platform, newer.platform);
      if (stored->alias.isEmpty()) stored->alias = newer.alias;
      // What the accessible devices know fills the gaps.
      if (self->env_.group)
        for (const auto& g : self->env_.group->peers.items())
          if (g.id == stored->id) {
            if (stored->username.isEmpty()) stored->username = g.username;
            if (stored->hostname.isEmpty()) stored->hostname = g.hostname;
            if (stored->platform.isEmpty()) stored->platform = g.platform;
            break;
          }
    }
    self->peers.set(list);
    if (!co_await whileAlive(self, self->pushAb())) co_return QStringLiteral("Failed to push to server");
    co_return std::nullopt;
  };
  return run(this, std::move(maps));
}

// Makes sure the book was read, applies the change and uploads the result. The read must come
// first, because a pull started later by pushAb would replace the edited lists. A change that
// returns a value ends the call with it and uploads nothing; an empty optional goes on to the
// push.
Future<bool> LegacyAb::changeThenPush(std::function<std::optional<bool>(LegacyAb&)> change, bool toasts) {
  auto run = [](LegacyAb* self, std::function<std::optional<bool>(LegacyAb&)> change, bool toasts) -> Task<bool> {
    QPointer<LegacyAb> guard(self);
    if (!co_await whileAlive(self, self->ensureRead())) {
      if (guard && toasts) self->env_.toast(self->pushError.get(), true);
      co_return false;
    }
    if (!guard) co_return false;
    if (const std::optional<bool> done = change(*self)) co_return *done;
    co_return co_await whileAlive(self, self->pushAb(toasts, toasts));
  };
  return run(this, std::move(change), toasts);
}

Future<bool> LegacyAb::addTags(QStringList add) {
  return changeThenPush([add](LegacyAb& ab) -> std::optional<bool> {
    QStringList t = ab.tags.items();
    for (const auto& tag : add)
      if (!t.contains(tag)) t.append(tag);
    ab.tags.set(t);
    ab.fillTagColors();
    return std::nullopt;
  });
}

Future<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  if (tags.items().contains(newName)) {
    env_.toast(QStringLiteral("Tag %1 already exists").arg(newName), true);
    return Future<bool>::ready(false);
  }
  return changeThenPush([oldName, newName](LegacyAb& ab) -> std::optional<bool> {
    QStringList t = ab.tags.items();
    // The anchors and the escaping match the whole tag literally: renaming "a" leaves "ab" alone,
    // and a dot in the old name stands for a dot.
    t.replaceInStrings(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(oldName) + QStringLiteral("$")), newName);
    ab.tags.set(t);
    QList<Peer> list = ab.peers.items();
    for (auto& p : list)
      for (auto& pt : p.tags)
        if (pt == oldName) pt = newName;
    ab.peers.set(list);
    if (ab.tagColors.contains(oldName)) {
      QMap<QString, quint32> c = ab.tagColors.map();
      // Moves the colour to the new name; without this, fillTagColors would pick a fresh one when
      // the book is serialized.
      c.insert(newName, c.take(oldName));
      ab.tagColors.set(c);
    }
    return std::nullopt;
  });
}

Future<bool> LegacyAb::setTagColor(QString tag, QColor color) {
  return changeThenPush([tag, color](LegacyAb& ab) -> std::optional<bool> {
    // An unknown tag gets no colour entry, but the book is still pushed and the push decides the
    // result.
    if (ab.tags.items().contains(tag)) ab.tagColors.insert(tag, color.rgba());
    return std::nullopt;
  });
}

Future<bool> LegacyAb::deleteTag(QString tag) {
  return changeThenPush([tag](LegacyAb& ab) -> std::optional<bool> {
    // The tag has to leave the selection, the tag list, the colours and the peers. The selection
    // goes first, so a listener of the tag list does not find a selected tag that is already gone.
    QStringList sel = ab.selectedTags.items();
    sel.removeAll(tag);
    ab.selectedTags.set(sel);
    QStringList t = ab.tags.items();
    t.removeAll(tag);
    ab.tags.set(t);
    ab.tagColors.remove(tag);
    QList<Peer> list = ab.peers.items();
    for (auto& p : list) p.tags.removeAll(tag);
    ab.peers.set(list);
    return std::nullopt;
  });
}

Future<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList newTags) {
  return changeThenPush([ids, newTags](LegacyAb& ab) -> std::optional<bool> {
    QList<Peer> list = ab.peers.items();
    for (auto& p : list)
      if (ids.contains(p.id)) p.tags = newTags;
    ab.peers.set(list);
    return std::nullopt;
  });
}

Future<bool> LegacyAb::changeAlias(QString alias, QString id) {
  return changeThenPush([alias, id](LegacyAb& ab) -> std::optional<bool> {
    QList<Peer> list = ab.peers.items();
    for (auto& p : list)
      if (p.id == id) {
        p.alias = alias;
        ab.peers.set(list);
        return std::nullopt;
      }
    // An id outside the book ends the call with false and without an upload.
    return false;
  });
}

// The whole-book format carries neither notes nor shared passwords.
Future<bool> LegacyAb::changeNote(QString, QString) { return Future<bool>::ready(false); }
Future<bool> LegacyAb::changeSharedPassword(QString, QString) { return Future<bool>::ready(false); }

Future<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  bool differs = false;
  for (const auto& p : peers.items())
    if (p.id == id) {
      differs = p.hash != hash;
      break;
    }
  // Both an unknown id and an unchanged hash report success, which spares uploading the whole book
  // for nothing.
  if (!differs) return Future<bool>::ready(true);
  return changeThenPush(
      [id, hash](LegacyAb& ab) -> std::optional<bool> {
        // The peer is looked up again because the read in changeThenPush may have replaced the
        // list since the comparison above.
        QList<Peer> list = ab.peers.items();
        for (auto& p : list)
          if (p.id == id) {
            p.hash = hash;
            break;
          }
        ab.peers.set(list);
        return std::nullopt;
      },
      false);
}

Future<bool> LegacyAb::deletePeers(QStringList ids) {
  return changeThenPush([ids](LegacyAb& ab) -> std::optional<bool> {
    QList<Peer> list = ab.peers.items();
    list.removeIf([&ids](const Peer& p) { return ids.contains(p.id); });
    ab.peers.set(list);
    return std::nullopt;
  });
}

// Unlike the sync of Ab, this also adds recent peers the book does not have. Differences are
// gathered over the whole list, so at most one upload follows, and none when nothing changed.
Future<void> LegacyAb::syncFromRecent(QList<Peer> recent) {
  auto run = [](LegacyAb* self, QList<Peer> recent) -> Task<void> {
    QList<Peer> list = self->peers.items();
    bool changed = false;
    for (const auto& r : recent) {
      Peer* stored = nullptr;
      for (auto& p : list)
        if (p.id == r.id) {
          stored = &p;
          break;
        }
      if (!stored) {
        list.append(r);
        changed = true;
        continue;
      }
      // Kept to compare after the merge: an empty or equal recent value changes no field and must
      // not trigger an upload.
      const Peer before = *stored;
      auto take = [](QString& mine, const QString& theirs) {
        if (!theirs.isEmpty()) mine = theirs;
      };
      take(stored->hash, r.hash);
      take(stored->username, r.username);
      take(stored->hostname, r.hostname);
      take(stored->platform, r.platform);
      if (stored->alias.isEmpty()) stored->alias = r.alias;
      changed = changed || before.hash != stored->hash || before.username != stored->username ||
                before.platform != stored->platform || before.hostname != stored->hostname ||
                before.alias != stored->alias;
    }
    if (!changed) co_return;
    QPointer<LegacyAb> guard(self);
    self->peers.set(list);
    co_await whileAlive(self, self->pushAb(false, false));
    // Runs whether or not the push succeeded, since the local peers have changed either way.
    if (guard && self->env_.ab) self->env_.ab->refreshTab();
  };
  return run(this, std::move(recent));
}

}  // namespace kestrune::models
