/*
 * Shows one side of a transfer, local or remote, as a view over a FileController it does not own.
 * Clicks, keys and menus call the controller or set an observable such as the search text, a
 * column width or the location status; the changed signals then rebuild rows, breadcrumb, header
 * and buttons. The row model holds the filtered entries, while the delegate reads selection, menu
 * target and column widths from the view as it paints, so a repaint is enough to show a change in
 * those. The location bar switches between breadcrumb, path field and search field through
 * locationStatus.
 */
#include "transfer/file_manager_view.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/file_jobs.h"
#include "models/readable_size.h"
#include "transfer/transfer_dialogs.h"

namespace kestrune {

namespace {

void logLine(const QString& s) { qDebug().noquote() << s; }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

const QColor kAccent(0x00, 0x71, 0xFF);

QString modifiedText(const Entry& e) {
  // The single blank stands for no date: the tooltip code trims it to nothing and then shows no
  // tip.
  if (e.isDrive()) return QStringLiteral(" ");
  return e.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("   ");
}

// Folders and drives give an empty text, which leaves their size cell blank and hides its tooltip.
QString sizeText(const Entry& e) { return e.isFile() ? readableFileSize(double(e.size)) : QString(); }

// A name on one line as it reads: bidirectional controls and line breaks shown as marks.
QString nonBreaking(const QString& s) { return visibleName(s).replace(u' ', QChar(0x00A0)); }

// One row of the list: a rounded card, filled while selected, framed while its menu is open.
class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(FileManagerView* view) : QStyledItemDelegate(view), view_(view) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Has to stay kRowHeight, because jumpToEntry turns a row number into a scroll position with
    // the same constant.
    return {100, FileManagerView::kRowHeight};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    const auto& rows = view_->model()->rows();
    if (index.row() < 0 || index.row() >= rows.size()) return;
    const EntryPtr& e = rows[index.row()];
    const bool selected = view_->controller().selectedItems().contains(e);
    const ThemeValues theme = ThemeController::values(view_);
    // The painter is shared by the rows, so font, pen and opacity set here must be undone by the
    // restore at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // One pixel in on each side leaves room for the frame and a gap of two pixels between
    // neighbouring cards.
    const QRectF r = QRectF(opt.rect).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    const QColor selectColor = kAccent;
    // Selection wins over the theme; a theme without a valid card colour falls back to the
    // palette's base colour.
    p->fillPath(path, selected ? selectColor : (theme.card.isValid() ? theme.card : opt.palette.base().color()));
    if (view_->contextEntry() == e) {
      p->setPen(QPen(selectColor, 1));
      p->drawPath(path);
    }
    const QColor text = selected ? QColor(Qt::white) : opt.palette.text().color();
    QColor grey = selected ? QColor(255, 255, 255, 178) : QColor(0x80, 0x80, 0x80);
    const double nameW = view_->nameWidth.get(), modW = view_->modifiedWidth.get();
    int x = opt.rect.left() + 6;
    const int y = opt.rect.top();
    const int h = opt.rect.height();
    // Name: the icon, then the name on one line.
    const QColor iconColor = selected ? QColor(Qt::white) : opt.palette.text().color();
    if (e->isDrive()) {
      QImage drive = iconHardDrive();
      if (!drive.isNull()) {
        // The drive picture is drawn untinted, so it is dimmed through the painter instead. The
        // opacity must go back to 1, or the texts after it would be dimmed as well.
        p->setOpacity(0.7);
        p->drawImage(QRect(x, y + (h - 16) / 2, 16, 16), drive);
        p->setOpacity(1);
      }
    } else {
      QColor c = iconColor;
      c.setAlphaF(0.7);
      p->drawPixmap(x, y + (h - 16) / 2, tintedPixmap(e->isDirectory() ? "folder" : "file", c, 16));
    }
    QFont f = opt.font;
    f.setPixelSize(13);
    p->setFont(f);
    p->setPen(text);
    const int nameRight = opt.rect.left() + int(nameW);
    // The column width counts from the row's left edge, so padding and icon come out of it: with a
    // width of 180 and the row at 0, x is 6 and the name gets 180 - 6 - 22 = 152 pixels. In a very
    // narrow column the result is held at 0.
    QRect nameRect(x + 22, y, std::max(0, nameRight - x - 22), h);
    p->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(f).elidedText(nonBreaking(e->name), Qt::ElideRight, nameRect.width()));
    // The gaps of 2 pixels between the columns are the ones the header uses in its own placement,
    // and have to change together with it.
    x = nameRight + 2;
    QFont small = opt.font;
    small.setPixelSize(12);
    p->setFont(small);
    p->setPen(grey);
    QRect modRect(x, y, int(modW), h);
    p->drawText(modRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(small).elidedText(modifiedText(*e), Qt::ElideRight, modRect.width()));
    x += int(modW) + 2;
    QFont tiny = opt.font;
    tiny.setPixelSize(11);
    p->setFont(tiny);
    // The last column takes what is left of the row and does not use sizeWidth.
    QRect sizeRect(x, y, std::max(0, opt.rect.right() - x - 6), h);
    p->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(tiny).elidedText(sizeText(*e), Qt::ElideRight, sizeRect.width()));
    p->restore();
  }

 private:
  FileManagerView* view_;
};

QLabel* rowLabel(const QString& text, int px, bool bold, QWidget* parent) {
  auto* l = textLabel(text, px, parent);
  if (bold) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
  }
  return l;
}

}  // namespace

// "This PC" with its computer icon.
QWidget* buildWindowsThisPC(const QString& text, const QColor& color, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("thisPC");
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  auto* icon = plainLabel(row);
  QColor c = color;
  c.setAlphaF(0.7);
  icon->setPixmap(tintedPixmap("computer", c, 20));
  l->addWidget(icon);
  l->addWidget(textLabel(text, 13, row));
  return row;
}

// ---------------------------------------------------------------- model and list

void FileListModel::setRows(QList<EntryPtr> rows) {
  // Every update replaces the whole list, so the model is reset: attached views drop their old
  // indexes instead of using them on the new rows.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  // This is the raw name; the delegate and the tooltips turn control characters into marks
  // themselves.
  if (role == Qt::DisplayRole) return rows_[index.row()]->name;
  if (role == Qt::ToolTipRole) return plainToolTip(visibleName(rows_[index.row()]->name));
  return {};
}

FileListView::FileListView(FileManagerView* owner) : QListView(owner), owner_(owner) {
  setObjectName("fileList");
  // Lets Qt measure one row and apply its height to all, which holds because sizeHint is constant.
  setUniformItemSizes(true);
  // The selection lives in the controller, where sending and deleting read it. Qt's own selection
  // would be a second state beside it.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // jumpToEntry sets the scroll bar in pixels. In the per-item mode the same value would be taken
  // as an item number.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
}

// Gives null below the last row, and also when the index no longer fits the rows, so callers have
// to test the result.
EntryPtr FileListView::entryAt(const QPoint& p) const {
  const QModelIndex i = indexAt(p);
  if (!i.isValid() || i.row() >= owner_->model()->rows().size()) return nullptr;
  return owner_->model()->rows()[i.row()];
}

void FileListView::press(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  const EntryPtr entry = entryAt(e->position().toPoint());
  // A press on empty space only takes the focus and leaves the selection as it is.
  if (!entry) return;
  if (e->button() == Qt::LeftButton) owner_->onEntryTapped(entry, e->modifiers());
  if (e->button() == Qt::RightButton) owner_->openContextMenu(entry, e->globalPosition().toPoint());
}

void FileListView::mousePressEvent(QMouseEvent* e) { press(e); }
// The second press of a quick pair is a press like any other: the view decides what it is.
void FileListView::mouseDoubleClickEvent(QMouseEvent* e) { press(e); }
// Release and move are swallowed, because the base class would add its own click and drag handling
// to what the press has already done.
void FileListView::mouseReleaseEvent(QMouseEvent*) {}
void FileListView::mouseMoveEvent(QMouseEvent*) {}

void FileListView::keyPressEvent(QKeyEvent* e) {
  // Typed letters are the view's type-to-search, not the list's own keyboard search.
  if (ListSearchActionListener::isTypedCharacter(e)) return;
  QListView::keyPressEvent(e);
}

void FileListView::enterEvent(QEnterEvent* e) {
  // Typed letters go to the pane under the mouse.
  setFocus(Qt::MouseFocusReason);
  QListView::enterEvent(e);
}

bool FileListView::viewportEvent(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const EntryPtr entry = entryAt(he->pos());
    // Over empty space the event counts as handled, so the base class shows no tip either.
    if (!entry) return true;
    const double x = he->pos().x();
    QString tip = visibleName(entry->name);
    // The column under the mouse follows from the widths alone, tested from the right. With both
    // widths at 180, x = 400 shows the size, 200 the date and 50 the name.
    if (x > owner_->nameWidth.get() + owner_->modifiedWidth.get())
      tip = sizeText(*entry);
    else if (x > owner_->nameWidth.get())
      tip = modifiedText(*entry);
    if (tip.trimmed().isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(he->globalPos(), plainToolTip(tip), this);
    return true;
  }
  return QListView::viewportEvent(e);
}

// ---------------------------------------------------------------- header

FileBrowserHeader::FileBrowserHeader(FileManagerView* owner) : QWidget(owner), owner_(owner) {
  setObjectName("fileHeader");
  setFixedHeight(25);
  const SortBy cols[3] = {SortBy::name, SortBy::modified, SortBy::size};
  for (int i = 0; i < 3; ++i) {
    labels_[i] = textLabel(QString(), 12, this);
    labels_[i]->setObjectName(QStringLiteral("header") + sortByText(cols[i]));
    labels_[i]->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so the header watches the presses on its labels in
    // eventFilter.
    labels_[i]->installEventFilter(this);
  }
  for (int i = 0; i < 2; ++i) {
    FileManagerView* owner = owner_;
    // Divider i stands between columns i and i + 1, and onDrag counts them the same way.
    dividers_[i] = new DraggableDivider(Qt::Vertical, 1, QColor::fromRgba(0xC8B1AFAF),
                                        [owner, i](double dx) { owner->onDrag(i, dx); }, QMargins(3, 0, 3, 0), this);
    dividers_[i]->setObjectName(QStringLiteral("divider%1").arg(i));
  }
  rebuild();
}

// Keeps the full titles in texts_, since the labels themselves hold shortened ones.
void FileBrowserHeader::rebuild() {
  const SortBy cols[3] = {SortBy::name, SortBy::modified, SortBy::size};
  const FileController& c = owner_->controller();
  for (int i = 0; i < 3; ++i) {
    QString text = owner_->trKey(sortByText(cols[i]));
    // The arrow shows the direction last chosen, also over a freshly read (ascending) listing.
    if (c.sortBy.get() == cols[i]) text += c.sortAscending ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193");
    texts_[i] = text;
  }
  // Titles and column widths change without any resize from Qt, so the layout is run by hand with
  // the unchanged size.
  QResizeEvent ev(size(), size());
  resizeEvent(&ev);
}

void FileBrowserHeader::resizeEvent(QResizeEvent*) {
  const int nameW = int(owner_->nameWidth.get()), modW = int(owner_->modifiedWidth.get());
  const int h = height();
  auto place = [&](QLabel* l, int x, int w) {
    // Six pixels of padding on the left and two on the right make the 8 taken off here and in the
    // shortening below: a column of 180 leaves 172 for its title.
    l->setGeometry(x + 6, 0, std::max(0, w - 8), h);
  };
  // Shortens from texts_ and not from the label's present text, so that a title comes back in full
  // when its column is widened.
  for (int i = 0; i < 3; ++i)
    labels_[i]->setText(labels_[i]->fontMetrics().elidedText(texts_[i], Qt::ElideRight,
                                                             std::max(0, (i == 0 ? nameW : i == 1 ? modW : width() - nameW - modW) - 8)));
  place(labels_[0], 0, nameW);
  // The handle is 7 pixels wide, 3 of margin on each side of a 1-pixel line, and centred on the
  // column's edge: with a name width of 180 it covers 177 to 183.
  dividers_[0]->setGeometry(nameW - 3, 3, 7, h - 6);
  place(labels_[1], nameW + 2, modW);
  dividers_[1]->setGeometry(nameW + 2 + modW - 3, 3, 7, h - 6);
  place(labels_[2], nameW + modW + 4, width() - nameW - modW - 4);
  // A handle overlaps the edge of a label and has to lie on top to get the mouse there.
  for (auto* d : dividers_) d->raise();
}

bool FileBrowserHeader::eventFilter(QObject* o, QEvent* e) {
  for (int i = 0; i < 3; ++i)
    if (o == labels_[i] && e->type() == QEvent::MouseButtonPress) {
      const SortBy cols[3] = {SortBy::name, SortBy::modified, SortBy::size};
      owner_->headerItemFunc(cols[i]);
      return true;
    }
  return QWidget::eventFilter(o, e);
}

// ---------------------------------------------------------------- view

FileManagerView::FileManagerView(FileController& controller, FFI& ffi, TransferDialogs* dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), ffi_(&ffi), dialogs_(dialogs) {
  setObjectName(controller.isLocal ? "localView" : "remoteView");
  int dbl = 500;
  // The call into the core can throw; the view then goes on with 500 milliseconds.
  try {
    dbl = ffi.bridge().getDoubleClickTime();
  } catch (const std::exception& e) {
    logLine(QStringLiteral("Failed to read the double-click time: ") + e.what());
  }
  // The first click is never the second of a pair.
  lastClickTime_ = nowMs() - dbl - 1000;

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(6);
  col->addWidget(buildTitle());
  col->addWidget(buildNavigation());
  col->addWidget(buildTools());
  header_ = new FileBrowserHeader(this);
  col->addWidget(header_);
  model_ = new FileListModel(this);
  list_ = new FileListView(this);
  list_->setModel(model_);
  list_->setItemDelegate(new RowDelegate(this));
  col->addWidget(list_, 1);
  new ListSearchActionListener(list_, buffer_, [this](const QString& t) { onSearchNext(t); },
                               [this](const QString& t) { onSearch(t); });

  auto relist = [this] { rebuildList(); };
  // A new listing concerns all the parts at once. The scroll to the end comes after rebuildBread,
  // since it is meant for the new breadcrumb.
  connect(&controller_.directory, &ObservableBase::changed, this, [this] {
    rebuildList();
    rebuildBread();
    updateTools();
    breadCrumbScrollToEnd();
    // The path field shows the folder listed, as the core names it.
    if (locationStatus.get() == LocationStatus::pathLocation) setPathField();
  });
  // A typed path that cannot be opened: the listing stays, and the field shows its folder
  // again, selected for the next try.
  connect(&controller_, &FileController::openFailed, this, [this] {
    if (locationStatus.get() != LocationStatus::pathLocation) return;
    setPathField();
    field_->selectAll();
  });
  connect(&searchText, &ObservableBase::changed, this, relist);
  // The rows stay the same when the selection changes, so a repaint does and the model is not
  // reset, which keeps the scroll position.
  connect(&controller_.selectedItems().items, &ObservableBase::changed, this, [this] {
    list_->viewport()->update();
    updateTools();
  });
  // The options carry the Windows flag, which decides how a path is split into its breadcrumb
  // parts.
  connect(&controller_.options, &ObservableBase::changed, this, [this] { rebuildBread(); });
  connect(&controller_.sortBy, &ObservableBase::changed, header_, &FileBrowserHeader::rebuild);
  for (auto* w : {&nameWidth, &modifiedWidth, &sizeWidth})
    connect(w, &ObservableBase::changed, this, [this] {
      header_->rebuild();
      list_->viewport()->update();
    });
  connect(&locationStatus, &ObservableBase::changed, this, [this] { rebuildLocation(); });
  // The peer's platform may not be known while the view is being built, so it is asked for again
  // when peer info arrives.
  if (ffi_) connect(ffi_->ffiModel, &FfiModel::peerInfoChanged, this, [this] { askPlatform(); });
  // The signals above report later changes only, so the state that exists already is drawn once by
  // hand.
  rebuildList();
  rebuildBread();
  rebuildLocation();
  updateTools();
  askPlatform();
}

FileManagerView::~FileManagerView() = default;

QString FileManagerView::trKey(const QString& key) const {
  return ffi_ ? translatedKey(ffi_->bridge(), key) : key;
}

QWidget* FileManagerView::buildTitle() {
  auto* row = new QWidget(this);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  platformBox_ = new QWidget(row);
  platformBox_->setObjectName("platformBox");
  platformBox_->setFixedSize(50, 50);
  platformBox_->setStyleSheet("#platformBox { background: #0071FF; border-radius: 8px; }");
  auto* pl = new QVBoxLayout(platformBox_);
  pl->setContentsMargins(8, 8, 8, 8);
  // Stays in the box until askPlatform gets a name and puts the platform's icon in its place.
  pl->addWidget(new BusyIndicator(platformBox_), 0, Qt::AlignCenter);
  l->addWidget(platformBox_);
  auto* title = rowLabel(trKey(isLocal() ? "Local Computer" : "Remote Computer"), 18, true, row);
  title->setObjectName("sideTitle");
  l->addWidget(title, 1);
  return row;
}

void FileManagerView::askPlatform() {
  if (!ffi_) return;
  QPointer<FileManagerView> self(this);
  Future<QString> f = Future<QString>::ready(QString());
  try {
    f = ffi_->bridge().sessionGetPlatform(ffi_->sessionId, !isLocal());
  } catch (const std::exception& e) {
    logLine(QStringLiteral("Failed to read the platform: ") + e.what());
    return;
  }
  f.then(this, [self](const Future<QString>& r) {
    // An empty answer keeps what the box shows, so the busy sign survives an early question and a
    // later answer can still replace it. A repeated answer rebuilds nothing.
    if (!self || !r.hasValue() || r.get().isEmpty() || r.get() == self->platform_) return;
    self->platform_ = r.get();
    auto* box = self->platformBox_;
    QLayoutItem* item;
    // takeAt hands back the layout item but leaves its widget in the box, so both have to be
    // deleted, or the old sign would stay beside the new one.
    while ((item = box->layout()->takeAt(0))) {
      delete item->widget();
      delete item;
    }
    // The system's sign in white on the blue square.
    QString asset = platformImageAsset(self->platform_);
    // Cuts the path down to the icon's name: dir/name.svg becomes name.svg and then name. The 4
    // characters taken off are the dot and an extension of three letters.
    asset = asset.mid(asset.lastIndexOf(u'/') + 1).chopped(4);
    auto* icon = plainLabel(box);
    icon->setPixmap(tintedPixmap(asset, Qt::white, 30));
    box->layout()->addWidget(icon);
  });
}

QWidget* FileManagerView::buildNavigation() {
  auto* row = new QWidget(this);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  FileController* c = &controller_;
  l->addWidget(new SmallIconButton("arrow", trKey("Back"), [c] {
    // The selected entries belong to the folder being left, so they are dropped before the move.
    c->selectedItems().clear();
    (void)c->goBack();
  }, row, 180));
  l->addWidget(new SmallIconButton("arrow", trKey("Parent directory"), [c] {
    c->selectedItems().clear();
    (void)c->goToParentDirectory();
  }, row, 270));

  bar_ = new QFrame(row);
  bar_->setObjectName("locationBar");
  bar_->setFixedHeight(32);
  bar_->setStyleSheet("#locationBar { border: 1px solid rgba(128,128,128,0.45); border-radius: 8px; }");
  bar_->installEventFilter(this);
  auto* bl = new QHBoxLayout(bar_);
  bl->setContentsMargins(6, 0, 2, 0);
  bl->setSpacing(2);
  barStack_ = new QStackedWidget(bar_);
  bread_ = new QScrollArea(barStack_);
  bread_->setObjectName("breadcrumb");
  bread_->setFrameShape(QFrame::NoFrame);
  bread_->setWidgetResizable(true);
  bread_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  bread_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Presses and wheel turns reach the viewport and not the scroll area itself, so the filter has
  // to sit there.
  bread_->viewport()->installEventFilter(this);
  bread_->viewport()->setAutoFillBackground(false);
  barStack_->addWidget(bread_);
  field_ = new QLineEdit(barStack_);
  field_->setObjectName("locationField");
  field_->setFrame(false);
  field_->installEventFilter(this);
  barStack_->addWidget(field_);
  bl->addWidget(barStack_, 1);
  QPointer<FileManagerView> self(this);
  auto* drop = new SmallIconButton("chevron_down", QString(), [self] {
    if (self) self->openDropDown();
  }, bar_);
  drop->setObjectName("breadDropDown");
  drop->setFixedSize(24, 24);
  bl->addWidget(drop);
  // textEdited reports typing only and not setText, so filling the field from code starts no
  // search. In path mode typed text waits for Return.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (locationStatus.get() == LocationStatus::fileSearchBar) onSearchText(t);
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { (void)controller_.openDirectory(field_->text()); });
  l->addWidget(bar_, 1);

  // Has no action yet: rebuildLocation sets one to suit each mode, and the constructor runs it
  // before the view is used.
  searchButton_ = new SmallIconButton("search", trKey("Search"), {}, row);
  searchButton_->setObjectName("searchButton");
  l->addWidget(searchButton_);
  l->addWidget(new SmallIconButton("refresh", trKey("Refresh File"), [c] { (void)c->refresh(); }, row));
  return row;
}

QWidget* FileManagerView::buildTools() {
  auto* row = new QWidget(this);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  FileController* c = &controller_;
  QPointer<FileManagerView> self(this);
  auto* group = new QWidget(row);
  auto* gl = new QHBoxLayout(group);
  gl->setContentsMargins(0, 0, 0, 0);
  gl->setSpacing(2);
  gl->addWidget(new SmallIconButton("home", trKey("Home"), [c] { (void)c->goToHomeDirectory(); }, group));
  auto* newFolder = new SmallIconButton("folder_new", trKey("Create Folder"), [self] {
    if (self) self->showNewFolderDialog();
  }, group);
  newFolder->setObjectName("newFolderButton");
  gl->addWidget(newFolder);
  delete_ = new SmallIconButton("trash", trKey("Delete"), [c] {
    // The selection is cleared once the removal has ended, not when it starts.
    c->removeAction(c->selectedItems()).then([c](const Future<void>&) { c->selectedItems().clear(); });
  }, group);
  delete_->setObjectName("deleteButton");
  gl->addWidget(delete_);
  auto* more = new SmallIconButton("dots", trKey("More"), [self] {
    if (self) self->showMoreMenu(QCursor::pos());
  }, group);
  more->setObjectName("moreButton");
  gl->addWidget(more);

  send_ = new QPushButton(trKey(isLocal() ? "Send" : "Receive"), row);
  send_->setObjectName("sendButton");
  send_->setCursor(Qt::PointingHandCursor);
  send_->setIconSize(QSize(16, 16));
  if (isLocal()) send_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the label
  connect(send_, &QPushButton::clicked, this, [this] { sendSelection(); });
  // The two sides mirror each other: in the page the local pane stands left of the remote one, so
  // each send button ends up on the side facing the other pane.
  if (isLocal()) {
    l->addWidget(group);
    l->addStretch(1);
    l->addWidget(send_);
  } else {
    l->addWidget(send_);
    l->addStretch(1);
    l->addWidget(group);
  }
  return row;
}

void FileManagerView::updateTools() {
  const auto& sel = controller_.selectedItems();
  // Two separate tests: valid() decides whether the buttons can be pressed, while a non-empty
  // selection decides only the colours.
  const bool valid = sel.valid();
  delete_->setEnabled(valid);
  send_->setEnabled(valid);
  const bool full = !sel.items.isEmpty();
  const bool dark = ThemeController::isDarkAt(this);
  const QColor textColor = full ? QColor(Qt::white) : (dark ? QColor(0x9E, 0x9E, 0x9E) : QColor(0x75, 0x75, 0x75));
  const QString bg = full ? QStringLiteral("#0071FF") : QStringLiteral("rgba(0,113,255,0.25)");
  send_->setStyleSheet(QStringLiteral("QPushButton#sendButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                      " padding: 5px 12px; }")
                           .arg(bg, textColor.name()));
  // The arrow is turned by 180 degrees in the remote pane, so that the two panes' arrows point
  // opposite ways.
  send_->setIcon(tintedIcon("arrow", textColor, 16, isLocal() ? 0 : 180));
}

void FileManagerView::sendSelection() {
  auto& sel = controller_.selectedItems();
  if (!sel.valid()) return;
  // The other pane's folder is read at the moment of the click and is the target of this send.
  const DirectoryData other = controller_.getOtherSideDirectoryData();
  (void)controller_.sendFiles(sel, other);
  sel.clear();
}

void FileManagerView::showEvent(QShowEvent* e) {
  // In the page the view is built before it is in its window, so the first measuring waits until
  // it is shown or resized.
  handleColumnProportions();
  QWidget::showEvent(e);
}

void FileManagerView::resizeEvent(QResizeEvent* e) {
  handleColumnProportions();
  QWidget::resizeEvent(e);
}

// Widths follow the window and not the pane. The first run in a window of 1600 gives three columns
// of 184 and a minimum of 184 / 3, about 61. Later runs scale what is there: from 1600 to 800 the
// factor is 0.5, so a name column dragged to 200 becomes 100 and the user's proportions are kept.
void FileManagerView::handleColumnProportions() {
  const int w = window()->width();
  if (w <= 0) return;
  if (!windowWidth_) {
    windowWidth_ = w;
    minWidth = w * 0.115 / 3;
    nameWidth.set(w * 0.115);
    modifiedWidth.set(w * 0.115);
    sizeWidth.set(w * 0.115);
    return;
  }
  if (*windowWidth_ == w) return;
  const double k = double(w) / double(*windowWidth_);
  windowWidth_ = w;
  minWidth *= k;
  nameWidth.set(nameWidth.get() * k);
  modifiedWidth.set(modifiedWidth.get() * k);
  sizeWidth.set(sizeWidth.get() * k);
}

// Moves width between two neighbours, so their sum stays the same. With a minimum of 61 and both
// at 184, a drag of 100 gives 284 and 84. A drag of 130 would leave 54, so the whole step is
// refused and nothing moves.
bool FileManagerView::onDrag(int divider, double dx) {
  Obs<double>& left = divider == 0 ? nameWidth : modifiedWidth;
  Obs<double>& right = divider == 0 ? modifiedWidth : sizeWidth;
  if (left.get() + dx <= minWidth || right.get() - dx <= minWidth) return false;
  left.set(std::max(minWidth, left.get() + dx));
  right.set(std::max(minWidth, right.get() - dx));
  return true;
}

// The filter finds the text anywhere in a name and minds upper and lower case: Re finds Readme but
// not spread. The typed search in the list differs on both points, as it looks at the start of a
// name and ignores the name's case.
QList<EntryPtr> FileManagerView::shownEntries() const {
  const auto& all = controller_.directory.get().entries;
  const QString s = searchText.get();
  if (s.isEmpty()) return all;
  QList<EntryPtr> out;
  for (const auto& e : all)
    if (e->name.contains(s, Qt::CaseSensitive)) out.append(e);
  return out;
}

void FileManagerView::rebuildList() { model_->setRows(shownEntries()); }

void FileManagerView::headerItemFunc(SortBy column) {
  // Another column starts ascending; the same column again turns the direction round.
  const bool asc = controller_.sortBy.get() != column ? true : !controller_.sortAscending;
  controller_.changeSortStyle(column, asc);
  // When only the direction turns, the sort column stays the same, so the arrow is redrawn here
  // and not left to sortBy's signal.
  header_->rebuild();
}

// Tells a double click from two single ones by itself, because the list passes both kinds of press
// here. Plain click selects one entry, Control toggles one, Shift selects a range, and a double
// click opens whatever the modifiers are.
void FileManagerView::onEntryTapped(const EntryPtr& e, Qt::KeyboardModifiers mods) {
  const qint64 t = nowMs();
  const qint64 elapsed = t - lastClickTime_;
  lastClickTime_ = t;
  bool doubleClick = false;
  // A pair needs the same entry object twice. A click on A and a quick one on B selects B; only a
  // further quick click on B opens it.
  if (e == lastClickEntry_) {
    int dbl = 500;
    try {
      dbl = ffi_ ? ffi_->bridge().getDoubleClickTime() : dbl;
    } catch (const std::exception&) {
    }
    // With a limit of 500 a second press after 499 milliseconds is a double click and one after
    // 500 is not. If the limit cannot be read, the 500 set above stands.
    doubleClick = elapsed < dbl;
  } else {
    lastClickEntry_ = e;
  }
  auto& sel = controller_.selectedItems();
  if (doubleClick) {
    (void)controller_.openDirectory(e->path);
    sel.clear();
    return;
  }
  if (mods & Qt::ControlModifier) {
    if (sel.contains(e))
      sel.remove(e);
    else
      sel.add(e);
  } else if (mods & Qt::ShiftModifier) {
    // The range covers the rows as shown, from the lowest to the highest of the selected rows and
    // the clicked one. With rows 2 and 5 selected, a click on 8 gives 2 to 8, and a click on 3
    // gives 2 to 5. Selected entries that the search hides do not count, and with no selection
    // just the clicked row is taken.
    const QList<EntryPtr> shown = shownEntries();
    QList<int> positions;
    for (const auto& s : sel.items.items())
      if (int p = int(shown.indexOf(s)); p >= 0) positions << p;
    // Added without a test, so the list is never empty and the minimum and maximum below can be
    // dereferenced.
    positions << int(shown.indexOf(e));
    // Only now may the old selection go, since it supplied the ends of the range.
    sel.clear();
    const int lo = *std::min_element(positions.begin(), positions.end());
    const int hi = *std::max_element(positions.begin(), positions.end());
    for (int i = std::max(lo, 0); i <= hi; ++i) sel.add(shown[i]);
  } else {
    sel.clear();
    sel.add(e);
  }
}

void FileManagerView::openContextMenu(const EntryPtr& e, const QPoint& globalPos) {
  if (!ffi_ || e->isDrive()) return;
  KestruneImpl& b = ffi_->bridge();
  // For a peer older than 1.3.0 there is no menu, in the local pane either. Versions are compared
  // as numbers, because as text 1.10.0 would sort before 1.3.0.
  if (b.versionToNumber(ffi_->ffiModel->pi.version) < b.versionToNumber("1.3.0")) return;
  auto* menu = new QMenu(this);
  menu->setObjectName("entryMenu");
  // popup returns at once and the menu lives on without an owner waiting for it, so it deletes
  // itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<FileManagerView> self(this);
  menu->addAction(trKey("Rename"), this, [self, e] {
    if (self) self->controller_.renameAction(e, self->isLocal());
  });
  // The delegate frames this row until aboutToHide resets the entry; both changes need a repaint
  // of their own, as the model does not change.
  contextEntry_ = e;
  list_->viewport()->update();
  connect(menu, &QMenu::aboutToHide, this, [self] {
    if (!self) return;
    self->contextEntry_.reset();
    self->list_->viewport()->update();
  });
  lastMenu_ = menu;
  menu->popup(globalPos);
}

namespace {
// Only the name is lowered here, so the text has to arrive in lower case: rea finds README, while
// REA would find nothing.
bool matches(const EntryPtr& e, const QString& text) { return e->name.toLower().startsWith(text); }
}  // namespace

void FileManagerView::onSearch(const QString& text) {
  logLine("searching for " + text);
  // Cleared before the search, so that a text without a match leaves nothing selected.
  controller_.selectedItems().clear();
  for (const auto& e : controller_.directory.get().entries)
    if (matches(e, text)) return jumpToEntry(e);
}

// Goes on below the first selected entry and starts again from the top when the end is reached. In
// a1, b, a2 with a1 selected, a leads to a2 and the next call back to a1. A single match stays
// selected; without a match the selection is cleared.
void FileManagerView::onSearchNext(const QString& text) {
  logLine("searching next for " + text);
  const auto& entries = controller_.directory.get().entries;
  const auto& sel = controller_.selectedItems().items.items();
  int start = 0;
  if (!sel.isEmpty()) {
    const int p = int(entries.indexOf(sel.first()));
    // A selected entry that is not in the present listing gives no place to go on from, so nothing
    // changes.
    if (p < 0) return;
    start = p + 1;
  }
  for (int i = start; i < entries.size(); ++i)
    if (matches(entries[i], text)) return jumpToEntry(entries[i]);
  logLine("restart search from head");
  for (const auto& e : entries)
    if (matches(e, text)) return jumpToEntry(e);
  controller_.selectedItems().clear();
}

void FileManagerView::jumpToEntry(const EntryPtr& e) {
  const auto& entries = controller_.directory.get().entries;
  const int p = int(entries.indexOf(e));
  if (p < 0) logLine("entry is not valid: " + e->path);
  controller_.selectedItems().clear();
  if (p < 0) return;
  QScrollBar* bar = list_->verticalScrollBar();
  // Brings the row to the top of the list. The last rows cannot get that far, so the value is held
  // at the bar's maximum.
  bar->setValue(std::clamp(p * kRowHeight, bar->minimum(), bar->maximum()));
  controller_.selectedItems().add(e);
  logLine("focused on " + e->name);
}

void FileManagerView::onSearchText(const QString& text) {
  // Cleared before the filter changes, so that no entry stays selected after the filter has hidden
  // it.
  controller_.selectedItems().clear();
  searchText.set(text);
}

void FileManagerView::setLocationStatus(LocationStatus s) { locationStatus.set(s); }

void FileManagerView::setPathField() {
  field_->setText(controller_.directory.get().path);
  field_->setCursorPosition(int(field_->text().size()));
}

void FileManagerView::onLocationBarClicked() {
  // Any mode other than the breadcrumb leads back to it, search mode included.
  setLocationStatus(locationStatus.get() == LocationStatus::bread ? LocationStatus::pathLocation
                                                                  : LocationStatus::bread);
  // The focus matters beyond typing: when the field loses it, eventFilter brings the breadcrumb
  // back.
  if (locationStatus.get() == LocationStatus::pathLocation) field_->setFocus(Qt::MouseFocusReason);
}

// The one place that makes the bar fit the mode. The button at its side changes its meaning with
// it: it opens the search from the breadcrumb, has no action in path mode, and clears the search
// in search mode.
void FileManagerView::rebuildLocation() {
  const LocationStatus s = locationStatus.get();
  QPointer<FileManagerView> self(this);
  if (s == LocationStatus::bread) {
    barStack_->setCurrentWidget(bread_);
    searchButton_->setIconName("search");
    searchButton_->setToolTip(plainToolTip(trKey("Search")));
    searchButton_->setAction([self] {
      if (!self) return;
      self->setLocationStatus(LocationStatus::fileSearchBar);
      self->field_->setFocus(Qt::OtherFocusReason);
    });
    return;
  }
  barStack_->setCurrentWidget(field_);
  const bool path = s == LocationStatus::pathLocation;
  if (path)
    setPathField();
  else
    field_->setText(searchText.get());
  field_->setCursorPosition(int(field_->text().size()));
  // The leading icon is an action of the field, so the one from the last mode has to be removed,
  // or icons would pile up with each switch.
  for (QAction* a : field_->actions()) field_->removeAction(a);
  field_->addAction(tintedIcon(path ? "folder" : "search", QColor(0x80, 0x80, 0x80), 16), QLineEdit::LeadingPosition);
  searchButton_->setIconName("close");
  if (path) {
    searchButton_->setToolTip(QString());
    searchButton_->setAction({});
  } else {
    searchButton_->setToolTip(plainToolTip(trKey("Clear")));
    searchButton_->setAction([self] {
      if (!self) return;
      // The filter is emptied before the switch, so the full listing is back when the breadcrumb
      // appears.
      self->onSearchText(QString());
      self->setLocationStatus(LocationStatus::bread);
    });
  }
}

// Pairs each label with the path its button opens. The path grows part by part, so each target
// contains the one before it and a click on an earlier part goes up several folders at once.
QList<QPair<QString, QString>> FileManagerView::breadCrumbItems() const {
  const bool win = controller_.options.get().isWindows;
  const QString path = controller_.directory.get().path;
  QList<QPair<QString, QString>> out;
  // On Windows the path / stands for the list of drives, which has no parts to split and gets a
  // label of its own.
  if (win && path == QLatin1String("/")) {
    out.append({trKey("This PC"), QStringLiteral("/")});
    return out;
  }
  const QStringList parts = PathUtil::split(path, win);
  QString acc;
  for (const QString& part : parts) {
    acc = PathUtil::join(acc, part, win);
    out.append({part, acc});
  }
  return out;
}

void FileManagerView::rebuildBread() {
  // Made without a parent, because the scroll area takes ownership in setWidget.
  auto* content = new QWidget;
  content->setObjectName("breadItems");
  auto* l = new QHBoxLayout(content);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  const auto items = breadCrumbItems();
  const bool win = controller_.options.get().isWindows;
  const QColor iconColor = palette().color(QPalette::ButtonText);
  for (int i = 0; i < items.size(); ++i) {
    if (i > 0) {
      auto* arrow = plainLabel(content);
      arrow->setPixmap(tintedPixmap("chevron_right", QColor(0x80, 0x80, 0x80), 14));
      l->addWidget(arrow);
    }
    auto* b = new QToolButton(content);
    b->setObjectName(QStringLiteral("bread%1").arg(i));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    if (win && items[i].second == QLatin1String("/") && items.size() == 1) {
      b->setIcon(tintedIcon("computer", QColor(iconColor.red(), iconColor.green(), iconColor.blue(), 178), 18));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setText(items[i].first);
    // The target is copied for the callback, since items ends with this method and the button
    // lives on.
    const QString target = items[i].second;
    FileController* c = &controller_;
    connect(b, &QToolButton::clicked, b, [c, target] { (void)c->openDirectory(target); });
    l->addWidget(b);
  }
  l->addStretch(1);
  // This also deletes the former content with its buttons, so pointers into it end here and
  // breadContent_ is renewed at once.
  bread_->setWidget(content);
  breadContent_ = content;
}

void FileManagerView::breadCrumbScrollToEnd() {
  QPointer<QScrollArea> area(bread_);
  // The delay gives the new breadcrumb time to be laid out. The bar's maximum is therefore read
  // inside the callback; read now, it could still belong to the old path. The area may be gone or
  // hidden by then, hence the test.
  QTimer::singleShot(200, this, [area] {
    if (!area || !area->isVisible()) return;
    QScrollBar* bar = area->horizontalScrollBar();
    auto* anim = new QPropertyAnimation(bar, "value", bar);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setEndValue(bar->maximum());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

// Builds the menu in show, which runs at once where there are no drives and otherwise after the
// drives have been fetched. The callback can come after the view is gone, so show tests for that
// first.
void FileManagerView::openDropDown() {
  const bool win = controller_.options.get().isWindows;
  QPointer<FileManagerView> self(this);
  auto show = [self, win](QList<EntryPtr> drives) {
    if (!self) return;
    auto* menu = new QMenu(self);
    menu->setObjectName("breadMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FileController* c = &self->controller_;
    auto* first = menu->addAction(win ? self->trKey("This PC") : QStringLiteral("/"), menu,
                                  [c] { (void)c->openDirectory(QStringLiteral("/")); });
    if (win) first->setIcon(tintedIcon("computer", QColor(0x80, 0x80, 0x80), 18));
    menu->addSeparator();
    for (const auto& d : drives) {
      // A drive named C: becomes C:\, because on Windows C: alone means the current folder of that
      // drive and not its root.
      const QString target = d->name + u'\\';
      auto* a = menu->addAction(d->name, menu, [c, target] { (void)c->openDirectory(target); });
      QImage img = iconHardDrive();
      if (!img.isNull()) a->setIcon(QIcon(QPixmap::fromImage(img)));
    }
    if (!drives.isEmpty()) menu->addSeparator();
    menu->setFixedWidth(self->bar_->width());
    self->lastMenu_ = menu;
    menu->popup(self->bar_->mapToGlobal(QPoint(0, self->bar_->height() + 1)));
  };
  if (!win) return show({});
  SessionUi* ui = ffi_ ? ffi_->ui() : nullptr;
  // Only the remote pane waits for the peer, so only it shows a notice; the continuation dismisses
  // it under the same condition.
  if (!isLocal() && ui) ui->showLoading(QStringLiteral("Waiting"), {});
  controller_.fileFetcher->fetchDirectory(QStringLiteral("/"), isLocal(), controller_.options.get().showHidden)
      .then(this, [self, show, ui](const Future<FileDirectory>& f) {
        if (ui && self && !self->isLocal()) ui->dismissAllDialogs();
        QList<EntryPtr> drives;
        // A failed fetch still opens the menu, with the entry for the root alone.
        if (f.hasError()) {
          logLine("buildBread fetchDirectory err=" + QString::fromStdString(f.errorText()));
        } else {
          for (const auto& e : f.get().entries)
            if (e->isDrive()) drives << e;
        }
        show(drives);
      });
}

void FileManagerView::showNewFolderDialog() {
  if (!dialogs_) return;
  FileController* c = &controller_;
  const bool win = c->options.get().isWindows;
  // The folder is read when the name is confirmed, so it is the one shown at that moment; the
  // Windows flag is the one from when the dialog opened.
  dialogs_->showNewFolder(win, [c, win](const QString& name) {
    (void)c->createDir(PathUtil::join(c->directory.get().path, name, win));
  });
}

void FileManagerView::showMoreMenu(const QPoint& globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName("moreMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  FileController* c = &controller_;
  auto* hidden = menu->addAction(trKey("Show Hidden Files"), menu, [c] { (void)c->toggleShowHidden(); });
  hidden->setCheckable(true);
  // setChecked does not emit triggered, so showing the present state does not run the toggle.
  hidden->setChecked(c->options.get().showHidden);
  menu->addAction(trKey("Select All"), menu, [c] { c->selectedItems().selectAll(c->directory.get().entries); });
  menu->addAction(trKey("Unselect All"), menu, [c] { c->selectedItems().clear(); });
  lastMenu_ = menu;
  menu->popup(globalPos);
}

bool FileManagerView::eventFilter(QObject* o, QEvent* e) {
  if (o == bar_ && e->type() == QEvent::MouseButtonPress) {
    onLocationBarClicked();
    return true;
  }
  if (bread_ && o == bread_->viewport()) {
    // The breadcrumb covers much of the bar, so a press beside its buttons has to act like one on
    // the bar; the buttons take their own presses.
    if (e->type() == QEvent::MouseButtonPress) {
      onLocationBarClicked();
      return true;
    }
    if (e->type() == QEvent::Wheel) {
      auto* we = static_cast<QWheelEvent*>(e);
      QScrollBar* bar = bread_->horizontalScrollBar();
      // The breadcrumb has no visible scroll bar, so the wheel moves it sideways: one usual notch
      // is 120 units and gives 30 pixels. The bar limits the value to its range by itself.
      bar->setValue(bar->value() + we->angleDelta().y() / 4);
      return true;
    }
  }
  if (o == field_ && (e->type() == QEvent::FocusOut || e->type() == QEvent::FocusIn)) {
    logLine("focus changed on local");
    // Search mode outlives the focus, so that rows can be clicked while the filter is on. Path
    // mode ends with it, and since a list takes the focus when the mouse enters, moving the mouse
    // there is enough.
    if (e->type() == QEvent::FocusOut && locationStatus.get() != LocationStatus::fileSearchBar)
      setLocationStatus(LocationStatus::bread);
  }
  return QWidget::eventFilter(o, e);
}

}  // namespace kestrune
