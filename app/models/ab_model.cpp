/*
 * Holds the account's address books, either one legacy book or a personal one plus shared ones,
 * with the current one chosen by name. pullAb guards against overlap, pullAbInner decides between
 * reading the list and reading the current book, then listeners are called and the cache is
 * written. Edits go to a book first and then through thenSteps, which pulls again before
 * selection, cache and views are updated. A timer offers recent peers to the current book, and
 * loadCache fills the books before the first pull. The model's initialized flag covers the list;
 * each book has its own for its content.
 */
#include "models/ab_model.h"

#include <QDebug>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "models/account_env.h"
#include "models/account_helpers.h"
#include "models/http_service.h"
#include "models/session_env.h"
#include "models/user_model.h"
#include "runtime/task.h"

namespace kestrune::models {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
const QString kPersonal = QString::fromLatin1(kPersonalAbName);
const QString kLegacy = QString::fromLatin1(kLegacyAbName);

// The caller must have checked that "error" exists, because operator[] on a const JSON object does
// not allow a missing key. A value that is not a string is shown as its JSON text, so
// {"error":{"code":1}} gives {"code":1}.
QString errorOf(const OJson& obj) {
  const OJson& e = obj["error"];
  return e.is_string() ? q(e.get<std::string>()) : q(e.dump());
}

}  // namespace

QString forcePullAbText(ForcePullAb v) {
  return v == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent") : QStringLiteral("ForcePullAb.current");
}

AbModel::AbModel(AccountEnv& env, QObject* parent)
    : QObject(parent),
      dummyAb(new DummyAb(env, this)),
      env_(env) {
  // The getter calls current() each time it runs, so the view follows the selection without being
  // told which book is chosen.
  peersModel = new Peers(&env, [this] { return current()->peers.items(); }, QStringLiteral("load_address_book_peers"),
                         QStringLiteral("address book peer"), this);
  // The address-book panel lives in the main window; a session's own models read nothing.
  if (!env.mainWindow) return;
  sortTags.set(env.localOption(QStringLiteral("sync-ab-tags")) == QLatin1String("Y"));
  filterByIntersection.set(env.localOption(QStringLiteral("filter-ab-by-intersection")) == QLatin1String("Y"));
  scheduleTick();
}

AbModel::~AbModel() {
  // Stops the pending tick; the callback also holds a QPointer, so one that still runs finds no
  // model and returns.
  if (timer_) timer_->cancel();
}

QStringList AbModel::addressBookNames() const {
  QStringList names;
  for (auto* b : books_) names.append(b->name());
  return names;
}

// The name is the key of a book throughout this model. The first match in list order is returned,
// and nullptr when there is none.
BaseAb* AbModel::book(const QString& name) const {
  for (auto* b : books_)
    if (b->name() == name) return b;
  return nullptr;
}

// Falls back to dummyAb when the name matches no book, so callers can use the result without a
// null check. Code that would change or pull a real book compares the result with dummyAb first.
BaseAb* AbModel::current() const {
  BaseAb* b = book(currentName.get());
  return b ? b : dummyAb;
}

void AbModel::addBook(BaseAb* b) {
  // The model becomes the owner. The signal at the end is sent once the book is in the list, so a
  // listener that reads the names already finds it.
  b->setParent(this);
  books_.append(b);
  if (auto* ab = qobject_cast<Ab*>(b))
    connect(&ab->profileChanged, &ObservableBase::changed, &profilesChanged, &ObservableBase::refresh);
  emit addressbooksChanged.changed();
}

void AbModel::removeBook(const QString& name) {
  for (qsizetype i = 0; i < books_.size(); ++i)
    if (books_[i]->name() == name) {
      // The book leaves the list at once but is destroyed later from the event loop, so a method
      // of it that is still on the call stack can return normally.
      books_.takeAt(i)->deleteLater();
      emit addressbooksChanged.changed();
      return;
    }
}

// Empties the list and the selection before waiting for the core to clear its stored copy, so
// views show nothing in the meantime. initialized is dropped at the end, which makes the next
// pullAbInner read the list of books again.
Future<void> AbModel::reset() {
  // The coroutine lambdas in this file capture nothing and take self as a parameter. Parameters
  // are copied into the coroutine frame, whereas captures live in the lambda object, which is gone
  // once this function returns and would leave a resumed coroutine reading dead memory.
  auto run = [](AbModel* self) -> Task<void> {
    qDebug().noquote() << "reset ab model";
    for (auto* b : self->books_) b->deleteLater();
    self->books_.clear();
    emit self->addressbooksChanged.changed();
    self->currentName.set(QString());
    co_await whileAlive(self, self->env_.bridge->mainClearAb());
    self->initialized = false;
  };
  return run(this);
}

void AbModel::refreshTab() {
  QPointer<AbModel> guard(this);
  // Goes through the same event name that peersModel was built with; the guard covers a callback
  // that runs after the model is gone.
  env_.fire("load_address_book_peers", [guard] {
    if (guard) guard->peersModel->handleLoad(nlohmann::json{{"name", "load_address_book_peers"}});
  });
}

void AbModel::callbackPeerUpdate() {
  // Iterates over a copy, so a callback may add or remove a listener without invalidating the
  // loop.
  const auto listeners = listeners_;
  for (const auto& [name, fn] : listeners) fn();
}

void AbModel::addPeerUpdateListener(std::function<void()> callback) {
  // There is one slot, under a fixed name: a new callback takes the place of the earlier one
  // instead of being called next to it.
  removePeerUpdateListener();
  listeners_.append({QStringLiteral("AllPeersLoader"), std::move(callback)});
}

void AbModel::removePeerUpdateListener() {
  listeners_.removeIf([](const auto& l) { return l.first == QLatin1String("AllPeersLoader"); });
}

Future<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  auto run = [](AbModel* self, std::optional<ForcePullAb> force) -> Task<void> {
    // A call made while another pull runs returns at once and is not queued, even when it carries
    // a force value.
    if (self->pulling) co_return;
    self->pulling = true;
    QPointer<AbModel> guard(self);
    bool completed = false;
    try {
      co_await whileAlive(self, self->pullAbInner(force));
      completed = true;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("pullAb: ") + what(e);
    }
    // The model may have been destroyed during the wait, so nothing of self may be touched before
    // this test. After a failure the tab is not refreshed, but pulling is still cleared, or no
    // later pull could start.
    if (!guard) co_return;
    if (completed) self->refreshTab();
    self->pulling = false;
  };
  return run(this, force);
}

Future<void> AbModel::pullAbInner(std::optional<ForcePullAb> force) {
  auto run = [](AbModel* self, std::optional<ForcePullAb> force) -> Task<void> {
    AccountEnv& env = self->env_;
    if (env.bridge->isDisableAb()) co_return;
    if (!env.user || !env.user->isLogin() || !env.user->networkError.get().isEmpty()) co_return;
    // Without force there is nothing to do once both the list and the current book have been read.
    // An empty force compares unequal to both enum values, so the tests below need no separate
    // check for it.
    if (!force && self->initialized && self->current()->initialized) co_return;
    // The list comes first whenever it has not been read, whatever the force value. For example,
    // with initialized true, ForcePullAb::current takes the second branch; with initialized false
    // the same value still runs pullList, which also pulls the current book.
    if (!self->initialized || force == ForcePullAb::listAndCurrent) {
      co_await whileAlive(self, self->pullList());
    } else if (!self->current()->initialized || force == ForcePullAb::current) {
      // A failure of the current book ends here, so the listeners below are still called.
      try {
        co_await whileAlive(self, self->current()->pullAb(false));
      } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("pull current Ab error: ") + what(e);
      }
    }
    self->callbackPeerUpdate();
    // Written only when both the list and the current book are marked as read, so the stored copy
    // is not replaced by a list whose current book has no content yet.
    if (self->initialized && self->current()->initialized) self->saveCache();
  };
  return run(this, force);
}

Future<void> AbModel::pullList() {
  auto run = [](AbModel* self) -> Task<void> {
    AccountEnv& env = self->env_;
    QPointer<AbModel> guard(self);
    try {
      self->personalAbGuid.reset();
      co_await whileAlive(self, self->getPersonalAbGuid());
      // The guid decides the mode: with one there is a personal book and possibly shared ones,
      // without one the single legacy book is used.
      self->legacyMode.set(!self->personalAbGuid);
      // Zero means no limit is known, so the settings are asked for again on later list pulls
      // until a non-zero value arrives.
      if (!self->legacyMode.get() && self->maxPeerOneAb == 0) co_await whileAlive(self, self->getAbSettings());
      if (self->legacyMode.get()) {
        // addressBookNames returns its own list, so removeBook can change books_ while this loop
        // runs.
        for (const QString& n : self->addressBookNames())
          if (n != kLegacy) self->removeBook(n);
        if (!self->book(kLegacy)) self->addBook(new LegacyAb(env));
      } else {
        qDebug().noquote() << "pull ab list";
        // The personal book's profile is put together here from the guid and the user name and
        // stands first in the list; the shared ones are added behind it.
        AbProfile personal;
        personal.guid = *self->personalAbGuid;
        personal.name = kPersonal;
        personal.owner = env.user->userName.get();
        personal.rule = 1;
        QList<AbProfile> profiles{personal};
        co_await whileAlive(self, self->getSharedAbProfiles(&profiles));
        QStringList names;
        for (const auto& p : profiles) names.append(p.name);
        // Books whose name is no longer among the profiles go first. This also drops a legacy book
        // left from an earlier mode, unless a profile bears its name.
        for (const QString& n : self->addressBookNames())
          if (!names.contains(n)) self->removeBook(n);
        for (const auto& p : profiles) {
          BaseAb* existing = self->book(p.name);
          auto* ab = qobject_cast<Ab*>(existing);
          // A book of the same name and the same kind is kept and just gets the new profile, so
          // its peers and its initialized flag survive a list pull. If the kind differs, or the
          // book is not an Ab, it is replaced by a new one.
          if (ab && ab->personal() == (p.guid == *self->personalAbGuid)) {
            ab->setSharedProfile(p);
          } else {
            if (existing) self->removeBook(p.name);
            self->addBook(new Ab(env, p, p.guid == *self->personalAbGuid));
          }
        }
      }
      if (!self->initialized) {
        // Done on the first successful pass only, so a later list pull does not override a choice
        // the user has made since.
        self->initialized = true;
        self->trySetCurrentToLast();
      }
      // Reached with no valid selection when there was no usable last choice or the selected book
      // has just been removed.
      if (!self->book(self->currentName.get())) (void)self->setCurrentName(self->legacyMode.get() ? kLegacy : kPersonal);
      co_await whileAlive(self, self->current()->pullAb(false));
      if (!guard) co_return;
      // saveCache writes the personal book next to the current one, so when another book is
      // selected the personal one has to be read too. One that has been read before is not fetched
      // again here.
      if (!self->current()->isPersonal()) {
        BaseAb* mine = self->book(kPersonal);
        if (mine && !mine->initialized) co_await whileAlive(self, mine->pullAb(false));
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("pull ab list error: ") + what(e);
    }
  };
  return run(this);
}

namespace {
// These posts carry no body, hence the length of 0. The token is read on each call, so a new login
// takes effect with the next request.
HttpHeaderMap readHeaders(const AccountEnv& env) {
  HttpHeaderMap h = getHttpHeaders(env.localOption(QStringLiteral("access_token")));
  h.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  h.insert(QStringLiteral("Content-Length"), QStringLiteral("0"));
  return h;
}
}  // namespace

// Reports through personalAbGuid alone: errors are logged and do not reach the caller. A 404
// returns with the guid still unset, which pullList turns into legacy mode.
Future<void> AbModel::getPersonalAbGuid() {
  auto run = [](AbModel* self) -> Task<void> {
    try {
      const QString api = co_await whileAlive(self, self->env_.bridge->mainGetApiServer());
      const HttpResponse r = co_await whileAlive(self, self->env_.http->post(api + QStringLiteral("/api/ab/personal"), readHeaders(self->env_)));
      if (r.statusCode == 404) {
        qDebug().noquote() << "HTTP 404, current api server is legacy mode";
        co_return;
      }
      const OJson obj = jsonDecodeRespMap(r);
      // The error field is tested before the status so that the server's own text is kept: a 500
      // with {"error":"busy"} is logged as busy, not as HTTP 500.
      if (obj.contains("error")) throw AccountError(errorOf(obj));
      if (r.statusCode != 200) throw AccountError(QStringLiteral("HTTP %1").arg(r.statusCode));
      if (obj.contains("guid") && obj["guid"].is_string()) self->personalAbGuid = q(obj["guid"].get<std::string>());
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("get personal ab err: ") + what(e);
      self->personalAbGuid.reset();
    }
  };
  return run(this);
}

Future<void> AbModel::getAbSettings() {
  auto run = [](AbModel* self) -> Task<void> {
    try {
      const QString api = co_await whileAlive(self, self->env_.bridge->mainGetApiServer());
      const HttpResponse r = co_await whileAlive(self, self->env_.http->post(api + QStringLiteral("/api/ab/settings"), readHeaders(self->env_)));
      if (r.statusCode == 404) {
        qDebug().noquote() << "HTTP 404, api server doesn't support shared address book";
        co_return;
      }
      const OJson obj = jsonDecodeRespMap(r);
      if (obj.contains("error")) throw AccountError(errorOf(obj));
      if (r.statusCode != 200) throw AccountError(QStringLiteral("HTTP %1").arg(r.statusCode));
      // A reply without the field gives 0, which isCurrentAbFull treats as no limit. A value that
      // is not an integer throws, and maxPeerOneAb then keeps what it had.
      int max = 0;
      if (obj.contains("max_peer_one_ab")) {
        if (!obj["max_peer_one_ab"].is_number_integer()) throw std::runtime_error("\"max_peer_one_ab\" is not an integer");
        max = obj["max_peer_one_ab"].get<int>();
      }
      self->maxPeerOneAb = max;
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("get ab settings err: ") + what(e);
    }
  };
  return run(this);
}

// Appends to the caller's list through a pointer, so that list has to outlive the returned future;
// pullList keeps it in its own coroutine frame while it waits.
Future<void> AbModel::getSharedAbProfiles(QList<AbProfile>* profiles) {
  auto run = [](AbModel* self, QList<AbProfile>* profiles) -> Task<void> {
    try {
      const QString api = co_await whileAlive(self, self->env_.bridge->mainGetApiServer());
      PagedRead r;
      HttpClient* http = self->env_.http;
      const HttpHeaderMap headers = readHeaders(self->env_);
      // The client pointer and the headers are captured by value, because the closure is moved
      // into readAllPages and must not refer to locals here.
      r.send = [http, headers](const QString& u) { return http->post(u, headers); };
      r.address = api + QStringLiteral("/api/ab/shared/profiles");
      r.item = [profiles](const OJson& item) {
        if (!item.is_object()) throw std::runtime_error("a profile is not an object");
        const AbProfile p = AbProfile::fromJson(item);
        // Books are looked up by name, so two profiles with one name could not be told apart. The
        // later one takes the earlier one's position: A, B, then a new A leaves new A, B.
        for (auto& old : *profiles)
          if (old.name == p.name) {
            old = p;
            return;
          }
        profiles->append(p);
      };
      co_await whileAlive(self, readAllPages(std::move(r)));
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("_getSharedAbProfiles err: ") + what(e);
    }
  };
  return run(this, profiles);
}

// Selects the named book, or else the personal one, the legacy one or none, in that order. The
// book is pulled if it has not been read yet, and the tab is refreshed even when the name stays
// the same.
Future<void> AbModel::setCurrentName(QString name) {
  auto run = [](AbModel* self, QString name) -> Task<void> {
    const QString old = self->currentName.get();
    if (self->book(name))
      self->currentName.set(name);
    else if (self->book(kPersonal))
      self->currentName.set(kPersonal);
    else if (self->book(kLegacy))
      self->currentName.set(kLegacy);
    else
      self->currentName.set(QString());
    QPointer<AbModel> guard(self);
    BaseAb* cur = self->current();
    if (cur != self->dummyAb && !cur->initialized) co_await whileAlive(self, cur->pullAb(false));
    if (!guard) co_return;
    self->refreshTab();
    // Compared with the name in effect, not the one asked for: a request for an unknown book that
    // falls back to the old selection causes no save. After a real change the next sync must offer
    // the new book all recent peers, not just newly stored ones.
    if (self->currentName.get() != old) {
      self->syncAllFromRecent = true;
      self->saveCache();
    }
  };
  return run(this, std::move(name));
}

// A name that matches no book leaves the selection as it was, so callers have to supply the
// fallback. A failed read of the option is not an error either.
void AbModel::trySetCurrentToLast() {
  QString last;
  try {
    last = env_.bridge->getLocalUiOption(QStringLiteral("current-ab-name"));
  } catch (const std::exception&) {
  }
  if (book(last)) currentName.set(last);
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList out;
  for (auto* b : books_)
    if (b->canWrite()) out.append(b->name());
  return out;
}

// The two fixed names are translation keys; shared books carry names given by people and are shown
// unchanged.
QString AbModel::translatedName(const QString& name) const {
  return name == kPersonal || name == kLegacy ? env_.tr(name) : name;
}

// Not a pure query: a full book also shows a toast. The legacy and the dummy book fail the cast
// and so never count as full, and a limit of 0 switches the check off. With a limit of 100, 99
// peers pass and 100 are full.
bool AbModel::isCurrentAbFull() const {
  auto* ab = qobject_cast<Ab*>(current());
  const bool full = ab && maxPeerOneAb >= 1 && ab->peers.size() >= maxPeerOneAb;
  if (full) env_.toast(env_.tr(QStringLiteral("exceed_max_devices")), true);
  return full;
}

bool AbModel::idContainByCurrent(const QString& id) const { return find(id).has_value(); }

// Looks in the current book and returns a copy, so changing the result does not change the book.
std::optional<Peer> AbModel::find(const QString& id) const {
  for (const auto& p : current()->peers.items())
    if (p.id == id) return p;
  return std::nullopt;
}

QString AbModel::getPeerNote(const QString& id) const {
  auto p = find(id);
  return p ? p->note : QString();
}

QStringList AbModel::getPeerTags(const QString& id) const {
  auto p = find(id);
  return p ? p->tags : QStringList();
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList out;
  for (auto* b : books_)
    for (const auto& p : b->peers.items())
      if (p.id == id) {
        // The break lists a book once even if it holds the id twice.
        out.append(b->name());
        break;
      }
  return out;
}

// Returns copies, book by book; a peer that is in two books appears twice.
QList<Peer> AbModel::allPeers() const {
  QList<Peer> out;
  for (auto* b : books_)
    for (const auto& p : b->peers.items()) out.append(Peer::copy(p));
  return out;
}

QColor AbModel::getCurrentAbTagColor(const QString& tag) const {
  // Untagged is not a stored tag, and addTags strips it, so it has a fixed colour. Other tags use
  // their stored colour, or one computed from the text with the colours already in use passed
  // along.
  if (tag == QLatin1String("Untagged")) return QColor::fromRgba(0xFF0071FF);
  const auto& colors = current()->tagColors;
  if (colors.contains(tag)) return QColor::fromRgba(colors.value(tag));
  return str2color2(tag, colors.map().values());
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  try {
    auto* ab = qobject_cast<Ab*>(current());
    // Applies to shared books: the personal book, the legacy book and the dummy give nothing.
    if (!ab || ab->personal()) return std::nullopt;
    // info is free-form JSON, so its type, the key and the value's type are each checked before
    // use. An empty password counts as none.
    const OJson& info = ab->profile().info;
    if (info.is_object() && info.contains("password") && info["password"].is_string()) {
      const QString pw = q(info["password"].get<std::string>());
      if (!pw.isEmpty()) return pw;
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("getdefaultSharedPassword: ") + what(e);
  }
  return std::nullopt;
}

Future<void> AbModel::setShouldAsync(bool v) {
  auto run = [](AbModel* self, bool v) -> Task<void> {
    // Switching off stores N in a custom client and an empty value elsewhere; shouldSyncAb reads
    // both as off, since it accepts nothing but Y.
    const bool custom = self->env_.bridge->isCustomClient();
    co_await whileAlive(self, self->env_.setLocalOption(QStringLiteral("sync-ab-with-recent-sessions"),
                                       v ? QStringLiteral("Y") : (custom ? QStringLiteral("N") : QString())));
    self->syncAllFromRecent = true;
    // The tick handler acts on counts divisible by 6, so starting again at 0 makes the very next
    // tick, at most about half a second away, try a sync instead of waiting up to three seconds.
    self->timerCounter = 0;
  };
  return run(this, v);
}

bool AbModel::shouldSyncAb() const {
  return env_.localOption(QStringLiteral("sync-ab-with-recent-sessions")) == QLatin1String("Y");
}

// ---- cache

void AbModel::saveCache() {
  try {
    OJson entries = OJson::array();
    for (auto* b : books_) {
      // Shared books that are not selected are left out, so a start from the cache shows the
      // personal or legacy book and the last current one until a pull brings the rest.
      if (!b->isPersonal() && b->name() != currentName.get()) continue;
      OJson e = OJson::object();
      auto* ab = qobject_cast<Ab*>(b);
      // A book that is not an Ab has no profile; its guid is written empty and deserializeCache
      // recognises the legacy book by name.
      e["guid"] = ab ? s(ab->profile().guid) : std::string();
      e["name"] = s(b->name());
      e["tags"] = textList(b->tags.items());
      OJson peers = OJson::array();
      for (const auto& p : b->peers.items()) peers.push_back(p.toCustomJson(b->isPersonal()));
      e["peers"] = peers;
      OJson colors = OJson::object();
      for (auto it = b->tagColors.map().cbegin(); it != b->tagColors.map().cend(); ++it) colors[s(it.key())] = it.value();
      // The colours are stored as JSON text inside the JSON, so the reader has to parse this field
      // a second time.
      e["tag_colors"] = colors.dump();
      entries.push_back(e);
    }
    OJson cache = OJson::object();
    // Ties the cache to the login; loadCache drops a cache whose token differs from the present
    // one.
    cache["access_token"] = s(env_.localOption(QStringLiteral("access_token")));
    cache["ab_entries"] = entries;
    // Not awaited: callers go on at once and a failure is just logged. The callback captures
    // nothing, so it may run after the model is gone.
    env_.bridge->mainSaveAb(q(cache.dump())).then([](const Future<void>& f) {
      if (f.hasError()) qDebug().noquote() << QStringLiteral("ab save:") + QString::fromStdString(f.errorText());
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("ab save:") + what(e);
  }
}

Future<void> AbModel::loadCache() {
  auto run = [](AbModel* self) -> Task<void> {
    // The cache is loaded at most once and not while the current book is loading. The flag is set
    // before anything that can fail, so a failed load is not tried again.
    if (self->cacheLoaded || self->current()->abLoading.get()) co_return;
    self->cacheLoaded = true;
    try {
      const QString token = self->env_.localOption(QStringLiteral("access_token"));
      if (token.isEmpty()) co_return;
      const QString text = co_await whileAlive(self, self->env_.bridge->mainLoadAb());
      // Checked again because a pull may have started while the core was reading; cached books
      // must not replace those it is filling.
      if (self->current()->abLoading.get() || text.isEmpty()) co_return;
      const OJson cache = parseJson<OJson>(text.toStdString());
      // A cache without a token yields a null value, which equals no string and is therefore
      // dropped as well.
      if (!cache.is_object() || cache.value("access_token", OJson()) != s(token)) co_return;
      self->deserializeCache(cache);
      // No server has been asked yet, so the mode is taken from the kind of books that were
      // stored.
      self->legacyMode.set(self->book(kLegacy) != nullptr);
      self->trySetCurrentToLast();
      // The cache is there to be shown before the first pull: without a last choice the
      // current book is the personal one, as a pull would make it.
      if (!self->book(self->currentName.get()))
        self->currentName.set(self->book(kPersonal) ? kPersonal : self->book(kLegacy) ? kLegacy : QString());
      // The tab shows the cached peers while the first pull runs.
      self->refreshTab();
      qDebug().noquote() << QStringLiteral("ab cache loaded: ") + self->addressBookNames().join(QStringLiteral(", "));
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("load ab cache: ") + what(e);
    }
  };
  return run(this);
}

void AbModel::deserializeCache(const OJson& cache) {
  // Emptied as a reset would, but the stored cache stays: it is all there is until a pull
  // succeeds, and a second start without the server must still find it.
  for (auto* b : books_) b->deleteLater();
  books_.clear();
  emit addressbooksChanged.changed();
  currentName.set(QString());
  // Cached books do not count as a list that was read, so the next pullAb still asks the server.
  initialized = false;
  if (!cache.contains("ab_entries") || !cache["ab_entries"].is_array()) return;
  const OJson& entries = cache["ab_entries"];
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    const QString name = jsonText(e, "name");
    BaseAb* b = nullptr;
    if (name == kLegacy) {
      b = new LegacyAb(env_);
    } else {
      // An entry that is not the legacy book needs both fields to become a profile; one without
      // them is skipped and the rest still load.
      if (!e.contains("name") || !e.contains("guid")) continue;
      AbProfile p;
      p.guid = jsonText(e, "guid");
      p.name = name;
      // The cache holds no rule, so each book gets the value pullList gives the personal one. A
      // later list pull replaces it through setSharedProfile.
      p.rule = 1;
      b = new Ab(env_, p, name == kPersonal);
    }
    addBook(b);
    if (e.contains("tags") && e["tags"].is_array()) {
      QStringList tags;
      // A tag that is not a string is kept as its JSON text, so 5 becomes the tag "5".
      for (const auto& t : e["tags"]) tags.append(t.is_string() ? q(t.get<std::string>()) : q(t.dump()));
      b->tags.set(tags);
    }
    if (e.contains("peers") && e["peers"].is_array()) {
      QList<Peer> peers;
      for (const auto& p : e["peers"]) peers.append(Peer::fromJson(p));
      b->peers.set(peers);
    }
    if (e.contains("tag_colors") && e["tag_colors"].is_string()) {
      const OJson c = parseJson<OJson>(e["tag_colors"].get<std::string>());
      QMap<QString, quint32> colors;
      // Colours are unsigned 32-bit values, and opaque ones exceed the signed 32-bit range:
      // 0xFFFF0000 is 4294901760. They are therefore read as int64_t before the cast to quint32.
      // Values that are not integers are skipped.
      if (c.is_object())
        for (const auto& [k, v] : c.items())
          if (v.is_number_integer()) colors.insert(q(k), static_cast<quint32>(v.get<int64_t>()));
      b->tagColors.set(colors);
    }
  }
  if (!entries.empty()) callbackPeerUpdate();
}

// ---- sync with recent sessions

void AbModel::scheduleTick() {
  // Without a clock there are no ticks and so no periodic sync.
  if (!env_.clock) return;
  QPointer<AbModel> guard(this);
  // Each tick sets up the next after its own work is done, so ticks cannot pile up. The timer is
  // kept in timer_ for the destructor to cancel.
  timer_ = env_.clock->singleShot(500, [guard] {
    if (!guard) return;
    guard->onTimerTick();
    guard->scheduleTick();
  });
}

void AbModel::onTimerTick() {
  // Counts 0, 6, 12 and so on pass, which with ticks 500 ms apart means one try about every three
  // seconds. The count rises even when the conditions below are not met.
  const int tick = timerCounter++;
  if (tick % 6 != 0) return;
  if (!env_.user || !env_.user->isLogin() || !initialized) return;
  BaseAb* cur = current();
  // The book must have been read first: without its content the sync could not tell which recent
  // peers it already has.
  if (!cur->initialized || cur == dummyAb || !cur->canWrite()) return;
  (void)syncFromRecent();
}

Future<void> AbModel::syncFromRecent() {
  auto run = [](AbModel* self) -> Task<void> {
    // A sync may take longer than the three seconds between tries; one that finds another still
    // running returns at once.
    if (self->syncFromRecentLock) co_return;
    self->syncFromRecentLock = true;
    QPointer<AbModel> guard(self);
    try {
      co_await whileAlive(self, self->syncFromRecentWithoutLock());
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("_syncFromRecentWithoutLock: ") + what(e);
    }
    // Cleared after a failure too, or a single error would stop syncing for the rest of the
    // model's life.
    if (guard) self->syncFromRecentLock = false;
  };
  return run(this);
}

// Gives the peers to offer to the current book. An empty result covers nothing new as well as any
// error, and the caller stops on it in both cases.
Future<QList<Peer>> AbModel::getRecentPeers() {
  auto run = [](AbModel* self) -> Task<QList<Peer>> {
    QList<Peer> out;
    try {
      OJson ids = OJson::array();
      // With the flag set the core is asked with an empty id list; otherwise with the ids of newly
      // stored peers, such as ["a","b"]. The flag is used up by one call.
      if (self->syncAllFromRecent) {
        self->syncAllFromRecent = false;
      } else {
        const QString text = co_await whileAlive(self, self->env_.bridge->mainGetNewStoredPeers());
        if (text.isEmpty()) co_return out;
        const OJson list = parseJson<OJson>(text.toStdString());
        // No new ids has to end here: going on would send the same empty list that stands for the
        // full request above.
        if (!list.is_array() || list.empty()) co_return out;
        for (const auto& id : list) ids.push_back(id.is_string() ? id.get<std::string>() : id.dump());
      }
      const QString text = co_await whileAlive(self, self->env_.bridge->mainLoadRecentPeersForAb(q(ids.dump())));
      if (text.isEmpty()) co_return out;
      const OJson list = parseJson<OJson>(text.toStdString());
      if (!list.is_array()) throw std::runtime_error("not a list");
      for (const auto& p : list)
        if (p.is_object()) out.append(Peer::fromJson(p));
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("getRecentPeers: ") + what(e);
      // Drops peers converted before the failure, so a list that broke halfway is not synced in
      // part.
      out.clear();
    }
    co_return out;
  };
  return run(this);
}

Future<void> AbModel::syncFromRecentWithoutLock() {
  auto run = [](AbModel* self) -> Task<void> {
    if (!self->shouldSyncAb()) co_return;
    const QList<Peer> peers = co_await whileAlive(self, self->getRecentPeers());
    if (peers.isEmpty()) co_return;
    qDebug().noquote() << QStringLiteral("sync from recent, len: %1").arg(peers.size());
    // Looked up after the wait, because the selection may have changed while the peers were
    // loading; the checks made by the tick are repeated for the book found now.
    BaseAb* cur = self->current();
    if (cur == self->dummyAb || !cur->canWrite()) co_return;
    if (cur->initialized) co_await whileAlive(self, cur->syncFromRecent(peers));
  };
  return run(this);
}

// ---- change operations

Future<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  // Without a name the current book is meant. For the legacy book, the dummy or an unknown name a
  // finished future comes back, so callers can await the result in the same way.
  BaseAb* b = name ? book(*name) : current();
  if (!b || b == dummyAb || b->name() == kLegacy) return Future<void>::ready();
  return b->pullAb(true);
}

namespace {
// The book's result, then the refresh steps (each awaited in order).
template <class T>
Task<T> thenSteps(Future<T> op, std::function<Future<void>()> pull, std::function<void(const T&)> after) {
  // Runs the steps whatever the result is, so a refused change is also followed by a pull. If the
  // operation or the pull throws, the remaining steps are skipped and the error reaches the
  // caller. Both functions are held by value in the coroutine frame and may be empty.
  const T result = co_await op;
  if (pull) co_await pull();
  if (after) after(result);
  co_return result;
}
}  // namespace

Future<bool> AbModel::addTags(QStringList tags) {
  // Untagged is the label for peers without tags and must not become a real tag.
  tags.removeAll(QStringLiteral("Untagged"));
  // The steps run after waits, when the model may be gone, so they hold a QPointer and test it
  // before use.
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->addTags(tags), [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self](const bool&) {
                           if (self) self->saveCache();
                         });
}

Future<bool> AbModel::renameTag(QString oldName, QString newName) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->renameTag(oldName, newName),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self, oldName, newName](const bool&) {
                           if (!self) return;
                           // The filter selection holds tag names, so the old name has to be
                           // swapped or it would keep filtering by a tag that no longer exists.
                           // The change is made on a copy and set once, which gives observers a
                           // single update.
                           QStringList sel = self->current()->selectedTags.items();
                           for (auto& t : sel)
                             if (t == oldName) t = newName;
                           self->current()->selectedTags.set(sel);
                           self->saveCache();
                         });
}

Future<bool> AbModel::setTagColor(QString tag, QColor color) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->setTagColor(tag, color),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self](const bool&) {
                           if (self) self->saveCache();
                         });
}

Future<bool> AbModel::deleteTag(QString tag) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->deleteTag(tag),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self, tag](const bool&) {
                           if (!self) return;
                           QStringList sel = self->current()->selectedTags.items();
                           // A deleted tag must also leave the filter selection, or the view would
                           // go on filtering by it with no tag left to unselect.
                           sel.removeAll(tag);
                           self->current()->selectedTags.set(sel);
                           self->saveCache();
                         });
}

Future<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->changeTagForPeers(ids, tags),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self](const bool&) {
                           if (!self) return;
                           // Runs after the pull, so the views redraw with the content that it
                           // brought.
                           self->current()->peers.refresh();
                           self->saveCache();
                         });
}

Future<bool> AbModel::changeAlias(QString alias, QString id) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->changeAlias(alias, id),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self](const bool&) {
                           if (!self) return;
                           self->current()->peers.refresh();
                           self->saveCache();
                         });
}

Future<bool> AbModel::changeNote(QString id, QString note) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->changeNote(id, note),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self](const bool&) {
                           if (self) self->current()->peers.refresh();
                         });
}

Future<bool> AbModel::changeSharedPassword(QString abName, QString id, QString password) {
  BaseAb* b = book(abName);
  if (!b) return Future<bool>::ready(false);
  // Works on the named book, which need not be the current one, so the pull is bound to that book.
  // The guard covers a list pull that removes it in the meantime.
  QPointer<BaseAb> bp(b);
  return thenSteps<bool>(b->changeSharedPassword(id, password), [bp] { return bp ? bp->pullAb(true) : Future<void>::ready(); },
                         {});
}

Future<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  QPointer<AbModel> self(this);
  BaseAb* b = book(kPersonal);
  // Stays empty for the legacy book, and thenSteps then goes straight from the change to saving
  // the cache. The personal book is preferred and is pulled again after the change.
  std::function<Future<void>()> pull;
  if (b) {
    QPointer<BaseAb> bp(b);
    pull = [bp] { return bp ? bp->pullAb(true) : Future<void>::ready(); };
  } else {
    b = book(kLegacy);
  }
  if (!b) return Future<bool>::ready(false);
  return thenSteps<bool>(b->changePersonalHashPassword(id, hash), pull, [self](const bool&) {
    if (self) self->saveCache();
  });
}

Future<std::optional<QString>> AbModel::addPeersTo(QList<OJson> maps, QString abName) {
  BaseAb* b = book(abName);
  if (!b) return Future<std::optional<QString>>::ready(QStringLiteral("no such addressbook: ") + abName);
  // Done before the peers are sent, so that they do not bring in tags the target book lacks. maps
  // is this function's own copy, so the caller's list stays as it was.
  for (auto& m : maps) b->removeNonExistentTags(m);
  QPointer<AbModel> self(this);
  using R = std::optional<QString>;
  return thenSteps<R>(b->addPeers(maps),
                      [self, abName] { return self ? self->pullNonLegacyAfterChange(abName) : Future<void>::ready(); },
                      [self, abName](const R&) {
                        if (!self) return;
                        // The tab shows the current book, so a change to another one needs no
                        // refresh.
                        if (abName == self->currentName.get()) self->refreshTab();
                        self->syncAllFromRecent = true;
                        self->saveCache();
                      });
}

Future<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                       QString note) {
  // Looks in the current book alone; the same id may well be in another one.
  if (idContainByCurrent(id))
    return Future<std::optional<QString>>::ready(id + QStringLiteral(" already exists in address book ") + currentName.get());
  OJson map = OJson::object();
  map["id"] = s(id);
  map["alias"] = s(alias);
  map["tags"] = textList(tags);
  // An empty password or note is left out instead of being sent as an empty value.
  if (!password.isEmpty()) map["password"] = s(password);
  if (!note.isEmpty()) map["note"] = s(note);
  syncAllFromRecent = true;
  return addPeersTo({map}, currentName.get());
}

Future<bool> AbModel::deletePeers(QStringList ids) {
  QPointer<AbModel> self(this);
  return thenSteps<bool>(current()->deletePeers(ids),
                         [self] { return self ? self->pullNonLegacyAfterChange() : Future<void>::ready(); },
                         [self, ids](const bool&) {
                           if (!self) return;
                           self->current()->peers.refresh();
                           self->refreshTab();
                           self->saveCache();
                           // The delay gives the deletion time to settle, and both the model and
                           // the sync option are checked again after it.
                           if (self->legacyMode.get() && self->current()->isPersonal()) {
                             // The sync would put a still stored peer back: tell the user.
                             self->env_.wait(2000).then([self, ids](const Future<void>&) {
                               if (!self || !self->shouldSyncAb()) return;
                               // Takes the model and the ids as parameters for the sake of the
                               // coroutine frame, as the lambdas above do.
                               auto check = [](AbModel* m, QStringList ids) -> Task<void> {
                                 QPointer<AbModel> g(m);
                                 for (const auto& id : ids) {
                                   const bool exists = co_await whileAlive(m, m->env_.bridge->mainPeerExists(id));
                                   if (!g) co_return;
                                   if (exists) {
                                     // One stored peer is enough: the user gets a single message
                                     // however many of the deleted ids still exist, and the
                                     // remaining ids are not looked up.
                                     m->env_.toast(m->env_.tr(QStringLiteral("synced_peer_readded_tip")));
                                     m->syncAllFromRecent = true;
                                     co_return;
                                   }
                                 }
                               };
                               (void)check(self.data(), ids);
                             });
                           }
                           // Called without waiting for the delayed check, so listeners learn of
                           // the deletion right after the pull and the save.
                           self->callbackPeerUpdate();
                         });
}

}  // namespace kestrune::models
