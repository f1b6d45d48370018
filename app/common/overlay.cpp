/*
 * Keeps a list of widgets stretched over one area, where insertion order is also stacking order.
 * An event filter on the area resizes them with it and queues a restack when new children appear.
 * Entries leave through remove or by being destroyed, and entriesChanged reports both.
 */
#include "common/overlay.h"

#include <QEvent>
#include <QTimer>

namespace kestrune {

OverlayHost::OverlayHost(QWidget* area) : area_(area) {
  if (area) area->installEventFilter(this);
}

OverlayHost::~OverlayHost() {
  if (area_) area_->removeEventFilter(this);
  for (auto& e : entries_)
    if (e) e->deleteLater();
}

void OverlayHost::insert(QWidget* entry) {
  if (!area_ || !entry) return;
  entry->setParent(area_);
  entry->setGeometry(area_->rect());
  entries_.append(entry);
  entry->show();
  entry->raise();
  // The guarded pointer may already be null when destroyed arrives, so null entries go as well.
  // The captured address is only compared, not followed.
  connect(entry, &QObject::destroyed, this, [this, entry] {
    entries_.removeAll(nullptr);
    entries_.removeIf([entry](const QPointer<QWidget>& p) { return p.data() == entry; });
    emit entriesChanged();
  });
  emit entriesChanged();
}

void OverlayHost::remove(QWidget* entry) {
  const auto before = entries_.size();
  entries_.removeIf([entry](const QPointer<QWidget>& p) { return !p || p.data() == entry; });
  if (entries_.size() == before) return;
  entry->hide();
  entry->deleteLater();
  emit entriesChanged();
}

bool OverlayHost::contains(const QWidget* entry) const {
  for (const auto& e : entries_)
    if (e.data() == entry) return true;
  return false;
}

QList<QWidget*> OverlayHost::entries() const {
  QList<QWidget*> out;
  for (const auto& e : entries_)
    if (e) out.append(e.data());
  return out;
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == area_) {
    if (event->type() == QEvent::Resize) {
      for (auto& e : entries_)
        if (e) e->setGeometry(area_->rect());
    } else if (event->type() == QEvent::ChildAdded && !entries_.isEmpty() && !restackQueued_) {
      // A page built after a dialog opened must not cover it.
      restackQueued_ = true;
      // ChildAdded comes before the new child is fully set up, so raising waits for the event
      // loop. The flag merges a burst of additions into one restack.
      QTimer::singleShot(0, this, [this] { restack(); });
    }
  }
  return QObject::eventFilter(watched, event);
}

// Raising from first to last leaves the newest entry on top: A then B ends with B above A.
void OverlayHost::restack() {
  restackQueued_ = false;
  for (auto& e : entries_)
    if (e) e->raise();
}

}  // namespace kestrune
