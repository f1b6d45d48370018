// The menu of a peer card, by its tab: the session kinds, the relay switch, the local
// bookkeeping (alias, remembered password, favourites), the address book and, in the
// address-book tab, the book's own edits. The entries follow from a few facts that are read
// when the menu opens.
#pragma once
#include <QList>
#include <QString>
#include <memory>

#include "home/peer_menu.h"
#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

struct PeerEnv;

enum class PeerMenuEntry {
  connect, transferFile, viewCamera, terminal, terminalAdmin, tcpTunneling, alwaysRelay, divider, rename,
  forgetPassword, addFav, removeFav, addToAb, wol, existIn, sharedPassword, editTag, editNote, remove
};

struct PeerMenuFacts {
  int tab = 0;
  QString platform;
  bool hasAlias = false;
  bool loggedIn = false;
  bool inFavs = false;       // the recent and discovered tabs read the favourites
  bool hasPassword = false;  // the recent and favourites tabs ask the core
  // The current address book.
  bool bookWritable = false;
  bool bookPersonal = false;
  bool bookHasTags = false;
  bool peerHasHash = false;
  bool peerHasPassword = false;
  // Another writable book than the current one (when the address-book tab is current).
  bool otherWritableBook = false;
};

QList<PeerMenuEntry> peerMenuEntries(const PeerMenuFacts& facts);
// The entry's text, translated (the connect entry names the raw ID of an aliased peer).
QString peerMenuEntryText(PeerMenuEntry entry, const PeerMenuFacts& facts, const Peer& peer,
                          const std::function<QString(const QString&)>& tr);
// A stable name per entry, for tests and the journal of what was chosen.
QString peerMenuEntryId(PeerMenuEntry entry);

// Reads the facts (the favourites, a remembered password) and builds the entries with
// their actions.
Future<PeerMenuFacts> readPeerMenuFacts(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab);
Future<QList<PeerMenuItem>> buildPeerCardMenu(std::shared_ptr<PeerEnv> env, const Peer& peer, int tab);

// What the tab reloads after a local change (recent and favourites); nothing elsewhere.
void updatePeerTab(const PeerEnv& env, int tab);

}  // namespace kestrune
