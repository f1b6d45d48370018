// Overlay layers: widgets drawn above a page (dialogs with their masks, toasts), each
// covering the whole area of the layer and stacked in the order they were inserted.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kestrune {

class OverlayHost : public QObject {
  Q_OBJECT
 public:
  // Entries cover `area` and follow its size; the layer lives as long as the area.
  explicit OverlayHost(QWidget* area);
  ~OverlayHost() override;

  QWidget* area() const { return area_; }
  // Puts the entry on top of everything in the area (it becomes a child of the area).
  void insert(QWidget* entry);
  // Takes the entry out and deletes it later; unknown entries are ignored.
  void remove(QWidget* entry);
  bool contains(const QWidget* entry) const;
  QList<QWidget*> entries() const;

 signals:
  void entriesChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void restack();
  QPointer<QWidget> area_;
  QList<QPointer<QWidget>> entries_;
  bool restackQueued_ = false;
};

// A holder of a key to an overlay: where a dialog manager inserts its dialogs. A new
// holder is attached to nothing; a session page attaches it to its own layer.
class OverlayKeyState {
 public:
  void attach(OverlayHost* host) { host_ = host; }
  void detach() { host_ = nullptr; }
  // The layer the key is attached to; null when none (the window's navigator layer then
  // takes its place, see OverlayDialogManager).
  OverlayHost* attached() const { return host_.data(); }

 private:
  QPointer<OverlayHost> host_;
};

}  // namespace kestrune
