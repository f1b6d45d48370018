/*
 * Builds the context menu of a peer card and carries out its commands. buildPeerCardMenu first
 * gathers a PeerMenuFacts snapshot, which takes waiting on the bridge; peerMenuEntries then turns
 * the facts alone into an ordered list of entries, and menuItems gives each its text and
 * behaviour. The commands hold the environment weakly and lock it when they run, so a click after
 * its end does nothing. Longer work runs in coroutines that own a shared pointer until they
 * finish.
 */
#include "home/peer_card_menu.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "home/peer_card.h"
#include "home/peer_dialogs.h"
#include "home/peer_env.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "runtime/task.h"

namespace kestrune {

using E = PeerMenuEntry;
using models::PeerTabIndex;

namespace {

// Tabs travel as plain int here; constexpr copies can serve as case labels.
constexpr int kRecent = int(PeerTabIndex::recent), kFav = int(PeerTabIndex::fav), kLan = int(PeerTabIndex::lan),
              kAb = int(PeerTabIndex::ab), kGroup = int(PeerTabIndex::group);

// The part shared by all tabs. The platform is compared exactly: "Windows" gives seven entries,
// "Android" five, and another or empty name six.
QList<E> sessionEntries(const PeerMenuFacts& f) {
  QList<E> out{E::connect, E::transferFile, E::viewCamera, E::terminal};
  if (f.platform == QLatin1String("Windows")) out << E::terminalAdmin;
  if (f.platform != QLatin1String("Android")) out << E::tcpTunneling;
  out << E::alwaysRelay;
  return out;
}

void logFailure(const char* what, const std::exception_ptr& e) {
  qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromStdString(errorText(e));
}

// Starts work whose result nobody waits for and logs a failure. The callback keeps the bare
// pointer, so what must outlive the future, as a string literal does.
template <class T>
void runLogged(const char* what, Future<T> f) {
  f.then([what](const Future<T>& done) {
    if (done.hasError()) logFailure(what, done.error());
  });
}

// Reads the whole list, adds the ID and writes the whole list back. An ID already present is not
// written again but still gets the toast.
Task<void> addFav(std::shared_ptr<PeerEnv> env, QString id) {
  QStringList favs = co_await env->bridge->mainGetFav();
  if (!favs.contains(id)) {
    favs << id;
    co_await env->bridge->mainStoreFav(favs);
  }
  env->showToast(env->tr(QStringLiteral("Successful")));
}

Task<void> removeFav(std::shared_ptr<PeerEnv> env, QString id, int tab) {
  QStringList favs = co_await env->bridge->mainGetFav();
  // removeAll also drops duplicates and returns how many went; with 0 the stored list is left
  // untouched.
  if (favs.removeAll(id) > 0) {
    co_await env->bridge->mainStoreFav(favs);
    // Only the favourites tab shows this list. The reload waits for the store, so that it does not
    // load the list from before the change.
    if (tab == kFav) co_await env->bridge->mainLoadFavPeers();
  }
  env->showToast(env->tr(QStringLiteral("Successful")));
}

// The address book keeps its own alias, apart from the local peer option used by the other tabs. A
// peer not found in the book gives an empty alias.
Task<QString> getAlias(std::shared_ptr<PeerEnv> env, QString id, int tab) {
  if (tab == kAb) {
    auto p = env->ab().find(id);
    co_return p ? p->alias : QString();
  }
  co_return co_await env->bridge->mainGetPeerOption(id, QStringLiteral("alias"));
}

// The old alias is fetched before the dialog opens, both to prefill it and to see afterwards
// whether anything changed.
Task<void> rename(std::shared_ptr<PeerEnv> env, QString id, int tab) {
  const QString old = co_await getAlias(env, id, tab);
  if (!env->peerDialogs.rename) co_return;
  const std::optional<QString> name = co_await env->peerDialogs.rename(old, {});
  // No value means the dialog gave no name, and the same name means nothing to do. An empty name
  // differs from a set alias and goes through, which clears it.
  if (!name || *name == old) co_return;
  // A rename in the book is written to the book first and then to the local option, so the two
  // aliases agree. This branch shows no toast of its own and reloads no tab.
  if (tab == kAb) {
    co_await env->ab().changeAlias(*name, id);
    co_await env->bridge->mainSetPeerAlias(id, *name);
    co_return;
  }
  co_await env->bridge->mainSetPeerAlias(id, *name);
  env->showToast(env->tr(QStringLiteral("Successful")));
  updatePeerTab(*env, tab);
}

// The password is dropped in two places: the hash in the personal book and the local one. The
// local one goes whatever the book answers, but the toast follows the book: success when it was
// cleared, an error on the address-book tab, silence on other tabs.
Task<void> forgetPassword(std::shared_ptr<PeerEnv> env, QString id, int tab) {
  const bool cleared = co_await env->ab().changePersonalHashPassword(id, QString());
  co_await env->bridge->mainForgetPassword(id);
  if (cleared)
    env->showToast(env->tr(QStringLiteral("Successful")));
  else if (tab == kAb)
    env->showToast(env->tr(QStringLiteral("Failed")), true);
}

// What removal means depends on the tab: the peer itself, its place among the favourites, the
// discovered entry or the book entry. The group tab has no branch because peerMenuEntries offers
// no removal there.
Task<void> removePeer(std::shared_ptr<PeerEnv> env, QString id, int tab) {
  KestruneImpl& b = *env->bridge;
  if (tab == kRecent) {
    // The removal is awaited before the reload starts, so the new list no longer has the peer. The
    // reload itself is not waited for.
    co_await b.mainRemovePeer(id);
    (void)b.mainLoadRecentPeers();
  } else if (tab == kFav) {
    QStringList favs = co_await b.mainGetFav();
    if (favs.removeAll(id) > 0) {
      co_await b.mainStoreFav(favs);
      (void)b.mainLoadFavPeers();
    }
  } else if (tab == kLan) {
    co_await b.mainRemoveDiscovered(id);
    (void)b.mainLoadLanPeers();
  } else if (tab == kAb) {
    const QStringList ids{id};
    co_await env->ab().deletePeers(ids);
  }
  // The book branch ends without a toast from here.
  if (tab != kAb) env->showToast(env->tr(QStringLiteral("Successful")));
}

Task<PeerMenuFacts> readFacts(std::shared_ptr<PeerEnv> env, Peer peer, int tab) {
  PeerMenuFacts f;
  f.tab = tab;
  f.platform = peer.platform;
  f.hasAlias = !peer.alias.isEmpty();
  f.loggedIn = env->loggedIn();
  f.peerHasHash = !peer.hash.isEmpty();
  f.peerHasPassword = !peer.password.isEmpty();
  // Each question goes to the bridge only for tabs whose menu uses the answer. The favourites tab
  // is left out of the second, since its peers are favourites by definition.
  if (tab == kRecent || tab == kFav) f.hasPassword = co_await env->bridge->mainPeerHasPassword(peer.id);
  if (tab == kRecent || tab == kLan) f.inFavs = (co_await env->bridge->mainGetFav()).contains(peer.id);
  if (env->ffi) {
    models::AbModel& ab = env->ab();
    // Fetched after the last wait and used without another, so the current book cannot change
    // between these reads.
    models::BaseAb* book = ab.current();
    f.bookWritable = book->canWrite();
    f.bookPersonal = book->isPersonal();
    f.bookHasTags = !ab.currentAbTags().isEmpty();
    QStringList names = ab.addressBooksCanWrite();
    // On the address-book tab the question is whether a book other than the open one can take the
    // peer. With "A" open and the only writable book, names becomes empty and the entry is not
    // offered; on other tabs "A" would count.
    if (env->tabModel().currentTab() == kAb) names.removeAll(ab.currentName.get());
    f.otherWritableBook = !names.isEmpty();
  }
  co_return f;
}

}  // namespace

// Works from the facts alone, so the same facts give the same menu. A recent Linux peer with a
// password, not a favourite and with the user logged in, gets six session entries, divider,
// rename, forgetPassword, addFav, addToAb, divider, remove.
QList<PeerMenuEntry> peerMenuEntries(const PeerMenuFacts& f) {
  QList<E> out = sessionEntries(f);
  switch (f.tab) {
    case kRecent:
    case kFav:
      out << E::divider << E::rename;
      if (f.hasPassword) out << E::forgetPassword;
      // The tab is tested first because readFacts does not fill inFavs for the favourites tab.
      out << (f.tab == kFav || f.inFavs ? E::removeFav : E::addFav);
      if (f.loggedIn) out << E::addToAb;
      out << E::divider << E::remove;
      break;
    case kLan:
      out << E::wol << (f.inFavs ? E::removeFav : E::addFav);
      if (f.loggedIn) out << E::addToAb;
      out << E::divider << E::remove;
      break;
    case kAb:
      // A read-only book loses everything that changes it and keeps the session entries, existIn
      // and, with another writable book, addToAb.
      if (f.bookWritable) {
        out << E::divider << E::rename;
        // The two password entries exclude each other: a personal book can forget a stored hash,
        // any other book sets a shared password.
        if (f.bookPersonal && f.peerHasHash) out << E::forgetPassword;
        if (!f.bookPersonal) out << E::sharedPassword;
        if (f.bookHasTags) out << E::editTag;
        out << E::editNote;
      }
      if (f.otherWritableBook) out << E::addToAb;
      out << E::existIn;
      if (f.bookWritable) out << E::divider << E::remove;
      break;
    case kGroup:
      if (f.loggedIn) out << E::addToAb;
      break;
    default: break;
  }
  return out;
}

// The enum value is the index into the table, so the names must stand in the order of the enum's
// declaration. A new entry needs its name at the same place, or those after it shift; the last one
// is "delete" for E::remove.
QString peerMenuEntryId(PeerMenuEntry e) {
  static const char* const ids[] = {"connect", "transferFile", "viewCamera", "terminal", "terminalAdmin",
                                    "tcpTunneling", "alwaysRelay", "divider", "rename", "forgetPassword",
                                    "addFav", "removeFav", "addToAb", "wol", "existIn", "sharedPassword",
                                    "editTag", "editNote", "delete"};
  return QString::fromLatin1(ids[int(e)]);
}

QString peerMenuEntryText(PeerMenuEntry e, const PeerMenuFacts& f, const Peer& peer,
                          const std::function<QString(const QString&)>& tr) {
  const auto t = [&](const char* key) { return tr(QString::fromLatin1(key)); };
  switch (e) {
    // With an alias the card does not show the ID as its title, so the ID is added here: "Connect
    // 123456789".
    case E::connect: return t("Connect") + (f.hasAlias ? QStringLiteral(" ") + peer.id : QString());
    case E::transferFile: return t("Transfer file");
    case E::viewCamera: return t("View camera");
    // The suffix is added after translation and is not part of the key.
    case E::terminal: return t("Terminal") + QStringLiteral(" (beta)");
    case E::terminalAdmin: return t("Terminal (Run as administrator)") + QStringLiteral(" (beta)");
    case E::tcpTunneling: return t("TCP tunneling");
    case E::alwaysRelay: return t("Always connect via relay");
    case E::divider: return QString();
    case E::rename: return t("Rename");
    case E::forgetPassword: return t("Forget Password");
    case E::addFav: return t("Add to Favorites");
    case E::removeFav: return t("Remove from Favorites");
    case E::addToAb: return t("Add to address book");
    case E::wol: return t("WOL");
    case E::existIn: return t("Exist in");
    case E::sharedPassword: return t(f.peerHasPassword ? "Change Password" : "Set shared password");
    case E::editTag: return t("Edit Tag");
    case E::editNote: return t("Edit note");
    case E::remove: return t("Delete");
  }
  return QString();
}

// Starts a reload and returns at once; tabs other than recent and favourites are left as they are.
void updatePeerTab(const PeerEnv& env, int tab) {
  if (tab == kRecent) runLogged("mainLoadRecentPeers", env.bridge->mainLoadRecentPeers());
  if (tab == kFav) runLogged("mainLoadFavPeers", env.bridge->mainLoadFavPeers());
}

Future<PeerMenuFacts> readPeerMenuFacts(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab) {
  return readFacts(std::move(env), peer, tab).future();
}

namespace {

QList<PeerMenuItem> menuItems(const std::shared_ptr<PeerEnv>& env, const Peer& peer, int tab, const PeerMenuFacts& f) {
    QList<PeerMenuItem> items;
    const QString id = peer.id;
    // Weak, so that a menu still open does not keep the environment alive.
    std::weak_ptr<PeerEnv> w = env;
    // Makes an action for one kind of session. It works on the peer as it was when the menu was
    // built, copied into the action.
    const auto connectAs = [w, peer, tab](ConnectKind kind) {
      return [w, peer, tab, kind] {
        if (auto e = w.lock()) connectInPeerTab(e, peer, tab, kind);
      };
    };
    for (E e : peerMenuEntries(f)) {
      if (e == E::divider) {
        items << PeerMenuItem::divider();
        continue;
      }
      // Starts as a button with an empty action, which the switch below fills in or, for the relay
      // entry, turns into a check box.
      PeerMenuItem item = PeerMenuItem::button(peerMenuEntryId(e), peerMenuEntryText(e, f, peer, env->translate), {});
      switch (e) {
        case E::connect: item.action = connectAs({}); break;
        case E::transferFile: item.action = connectAs({.isFileTransfer = true}); break;
        case E::viewCamera: item.action = connectAs({.isViewCamera = true}); break;
        case E::terminal: item.action = connectAs({.isTerminal = true}); break;
        case E::terminalAdmin:
          item.action = [w, connect = connectAs({.isTerminal = true})] {
            // Has to come before connect, which starts the session right away.
            if (auto e = w.lock()) e->bridge->mainSetEnv();
            connect();
          };
          break;
        case E::tcpTunneling: item.action = connectAs({.isTcpTunneling = true}); break;
        case E::alwaysRelay:
          item.kind = PeerMenuItem::Kind::check;
          // Only "Y" counts as on. A failed read or an environment that is gone gives false, so
          // the check box gets an answer in these cases too.
          item.getter = [w, id]() -> Future<bool> {
            auto e = w.lock();
            if (!e) return Future<bool>::ready(false);
            Promise<bool> p;
            e->bridge->mainGetPeerOption(id, QStringLiteral("force-always-relay")).then([p](const Future<QString>& f) {
              p.resolve(f.hasValue() && f.get() == QLatin1String("Y"));
            });
            return p.future();
          };
          item.setter = [w, id](bool on) -> Future<void> {
            auto e = w.lock();
            if (!e) return Future<void>::ready();
            // Off is "N" for a custom client and an empty string otherwise; the getter takes both
            // as off.
            const QString v = on ? QStringLiteral("Y") : e->customClient() ? QStringLiteral("N") : QString();
            Promise<void> p;
            e->bridge->mainSetPeerOption(id, v).then([w, p](const Future<void>&) {
              if (auto e2 = w.lock()) e2->showToast(e2->tr(QStringLiteral("Successful")));
              p.resolve();
            });
            return p.future();
          };
          break;
        case E::rename:
          item.action = [w, id, tab] {
            if (auto e = w.lock()) runLogged("rename", rename(e, id, tab).future());
          };
          break;
        case E::forgetPassword:
          item.action = [w, id, tab] {
            if (auto e = w.lock()) runLogged("forget password", forgetPassword(e, id, tab).future());
          };
          break;
        case E::addFav:
          item.trailingIcon = QStringLiteral("star_border");
          item.action = [w, id] {
            if (auto e = w.lock()) runLogged("add to favourites", addFav(e, id).future());
          };
          break;
        case E::removeFav:
          item.trailingIcon = QStringLiteral("star");
          item.action = [w, id, tab] {
            if (auto e = w.lock()) runLogged("remove from favourites", removeFav(e, id, tab).future());
          };
          break;
        case E::addToAb:
          item.action = [w, peer] {
            if (auto e = w.lock(); e && e->peerDialogs.addPeersToAb) e->peerDialogs.addPeersToAb({Peer::copy(peer)});
          };
          break;
        case E::wol:
          item.action = [w, id] {
            if (auto e = w.lock()) runLogged("mainWol", e->bridge->mainWol(id));
          };
          break;
        case E::existIn:
          item.action = [w, id] {
            if (auto e = w.lock()) existInDialog(e, e->ab().idExistIn(id));
          };
          break;
        case E::sharedPassword:
          item.action = [w, peer] {
            // The book's name is read at the click, whereas the peer is the copy from when the
            // menu was built.
            if (auto e = w.lock(); e && e->peerDialogs.setSharedAbPassword)
              e->peerDialogs.setSharedAbPassword(e->ab().currentName.get(), peer);
          };
          break;
        case E::editTag:
          item.action = [w, id] {
            auto e = w.lock();
            if (!e || !e->peerDialogs.editAbTag) return;
            // The callback locks again, because the environment may go away while the dialog is
            // open. Its future resolves when the change is done and does not pass on the bool.
            e->peerDialogs.editAbTag(e->ab().getPeerTags(id), [w, id](QStringList tags) -> Future<void> {
              auto e2 = w.lock();
              if (!e2) return Future<void>::ready();
              Promise<void> p;
              e2->ab().changeTagForPeers({id}, tags).then([p](const Future<bool>&) { p.resolve(); });
              return p.future();
            });
          };
          break;
        case E::editNote:
          item.action = [w, id] {
            if (auto e = w.lock(); e && e->peerDialogs.editAbPeerNote) e->peerDialogs.editAbPeerNote(id);
          };
          break;
        case E::remove: {
          item.red = true;
          item.trailingIcon = QStringLiteral("delete");
          // The same choice as the card's title, so the question names the peer as the user sees
          // it.
          const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
          item.action = [w, id, tab, name] {
            auto e = w.lock();
            if (!e || !e->peerDialogs.deleteConfirm) return;
            const QString title = e->tr(QStringLiteral("Delete")) + QStringLiteral(" \"") + name + QStringLiteral("\"?");
            // Nothing is removed until the dialog runs this callback. It gets the removal's own
            // future, so a failure reaches the dialog instead of the log.
            e->peerDialogs.deleteConfirm(title, [w, id, tab]() -> Future<void> {
              auto e2 = w.lock();
              return e2 ? removePeer(e2, id, tab).future() : Future<void>::ready();
            });
          };
          break;
        }
        // Handled before the switch; the label keeps the list of cases complete.
        case E::divider: break;
      }
      items.append(std::move(item));
    }
    return items;
}

}  // namespace

// The peer is copied into the callback, as the reference may be gone when the facts arrive. A
// failure to read them is passed to the caller through the promise, and no partial menu is built.
Future<QList<PeerMenuItem>> buildPeerCardMenu(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab) {
  Promise<QList<PeerMenuItem>> promise;
  readPeerMenuFacts(env, peer, tab).then([env, peer, tab, promise](const Future<PeerMenuFacts>& done) {
    if (done.hasError())
      promise.reject(done.error());
    else
      promise.resolve(menuItems(env, peer, tab, done.get()));
  });
  return promise.future();
}

}  // namespace kestrune
