// One side of a file-transfer tab: its toolbar with the location bar, and the list of the
// side's current folder with its sorting header, resizable columns, selection rules, double
// click, type-to-search and the context menu of an entry. Every change of files goes through
// the side's controller.
#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "common/desktop_controls.h"
#include "models/file_controller.h"
#include "runtime/observable.h"
#include "transfer/transfer_widgets.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;

namespace kestrune {

class FFI;
class TransferDialogs;
class FileManagerView;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

class FileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setRows(QList<EntryPtr> rows);
  const QList<EntryPtr>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<EntryPtr> rows_;
};

// The list: clicks, type-to-search and the focus follow the user's hand here.
class FileListView : public QListView {
  Q_OBJECT
 public:
  explicit FileListView(FileManagerView* owner);
  EntryPtr entryAt(const QPoint& p) const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void press(QMouseEvent* e);
  FileManagerView* owner_;
};

class FileBrowserHeader : public QWidget {
  Q_OBJECT
 public:
  explicit FileBrowserHeader(FileManagerView* owner);
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  FileManagerView* owner_;
  QLabel* labels_[3];
  QString texts_[3];
  DraggableDivider* dividers_[2];
};

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 30;
  FileManagerView(FileController& controller, FFI& ffi, TransferDialogs* dialogs, QWidget* parent = nullptr);
  ~FileManagerView() override;

  FileController& controller() const { return controller_; }
  bool isLocal() const { return controller_.isLocal; }
  QString trKey(const QString& key) const;

  // View state.
  Obs<LocationStatus> locationStatus{LocationStatus::bread};
  Obs<QString> searchText;
  Obs<double> nameWidth{0}, modifiedWidth{0}, sizeWidth{0};
  double minWidth = 0;
  EntryPtr contextEntry() const { return contextEntry_; }

  // The entries the list shows (the search text filters them).
  QList<EntryPtr> shownEntries() const;
  FileListView* list() const { return list_; }
  FileListModel* model() const { return model_; }
  FileBrowserHeader* header() const { return header_; }

  // What the list and the toolbar do.
  void onEntryTapped(const EntryPtr& e, Qt::KeyboardModifiers mods);
  void openContextMenu(const EntryPtr& e, const QPoint& globalPos);
  void onSearch(const QString& text);
  void onSearchNext(const QString& text);
  void jumpToEntry(const EntryPtr& e);
  void headerItemFunc(SortBy column);
  // A divider drag by dx; false when it would bring a column to the minimum.
  bool onDrag(int divider, double dx);
  void onSearchText(const QString& text);
  void setLocationStatus(LocationStatus s);
  void onLocationBarClicked();
  void sendSelection();
  // The breadcrumb's items: label and the path each opens.
  QList<QPair<QString, QString>> breadCrumbItems() const;
  void openDropDown();
  void showNewFolderDialog();
  void showMoreMenu(const QPoint& globalPos);
  QLineEdit* locationField() const { return field_; }
  QWidget* locationBar() const { return bar_; }
  QPushButton* sendButton() const { return send_; }
  QWidget* deleteButton() const { return delete_; }
  QMenu* lastMenu() const { return lastMenu_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QWidget* buildTitle();
  QWidget* buildNavigation();
  QWidget* buildTools();
  void handleColumnProportions();
  void rebuildList();
  void rebuildBread();
  void rebuildLocation();
  // The path field holds the listed folder's path, the caret at its end.
  void setPathField();
  void updateTools();
  void breadCrumbScrollToEnd();
  void askPlatform();

  FileController& controller_;
  QPointer<FFI> ffi_;
  QPointer<TransferDialogs> dialogs_;
  FileListModel* model_ = nullptr;
  FileListView* list_ = nullptr;
  FileBrowserHeader* header_ = nullptr;
  QWidget* bar_ = nullptr;
  QStackedWidget* barStack_ = nullptr;
  QScrollArea* bread_ = nullptr;
  QWidget* breadContent_ = nullptr;
  QLineEdit* field_ = nullptr;
  SmallIconButton* searchButton_ = nullptr;
  QPushButton* send_ = nullptr;
  SmallIconButton* delete_ = nullptr;
  QWidget* platformBox_ = nullptr;
  QMenu* lastMenu_ = nullptr;
  std::optional<int> windowWidth_;
  qint64 lastClickTime_;
  EntryPtr lastClickEntry_;
  EntryPtr contextEntry_;
  // Type-to-search in the list: letters typed in quick succession.
  std::shared_ptr<TimeoutStringBuffer> buffer_ = std::make_shared<TimeoutStringBuffer>();
  QString platform_;
};

}  // namespace kestrune
