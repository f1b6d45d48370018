/*
 * Shows the current client's file operations as a column of cards, or a notice when there are
 * none. The model's currentLogsChanged signal leads to rebuild(), which throws the whole content
 * away and makes it anew, one card() per log entry. No state is kept in the cards, so cardTexts()
 * reads the shown texts back from the live widgets.
 */
#include "cm/file_log_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTransform>
#include <QVBoxLayout>

#include "cm/cm_context.h"
#include "common/helpers.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "models/cm_file_model.h"

namespace kestrune {

namespace {

// Makes the 11-pixel text used for a card's details. With grey set to false the label keeps the
// colour it inherits, as the text under the action's mark does.
QLabel* small(const QString& text, QWidget* parent, bool grey = true) {
  auto* l = plainLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(11);
  l->setFont(f);
  if (grey) l->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
  return l;
}

// The theme may have no valid card colour, and the widget's own palette is used then; iconColor
// falls back in the same way.
QColor cardColor(const QWidget* w) {
  const ThemeValues tv = ThemeController::values(w);
  return tv.card.isValid() ? tv.card : w->palette().color(QPalette::Base);
}

QColor iconColor(const QWidget* w) {
  const QColor c = ThemeController::tabbar(w).selectedTabIconColor;
  return c.isValid() ? c : w->palette().color(QPalette::WindowText);
}

}  // namespace

FileTransferLogPage::FileTransferLogPage(CmFileModel* model, std::function<QString(const QString&)> tr,
                                         QWidget* parent)
    : QWidget(parent), model_(model), tr_(std::move(tr)) {
  setObjectName(QStringLiteral("fileTransferLogPage"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 8, 8, 8);
  // A null model is accepted: nothing is connected, and the page stays on its empty notice.
  if (model_) connect(model_, &CmFileModel::currentLogsChanged, this, &FileTransferLogPage::rebuild);
  rebuild();
}

void FileTransferLogPage::rebuild() {
  // The old content is deleted at once, so it is out of the layout before the new one is added. A
  // new scroll area starts at the top, so the scroll position is lost with each change.
  delete content_;
  content_ = nullptr;
  // An empty list to refer to when there is no model, so that the code below needs no second
  // check.
  const QList<CmFileLog> none;
  const QList<CmFileLog>& lines = model_ ? model_->currentLogs() : none;
  if (lines.isEmpty()) {
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("noTransfers"));
    empty->setAttribute(Qt::WA_StyledBackground);
    empty->setStyleSheet(QStringLiteral("QWidget#noTransfers { background: %1; border-radius: 8px; }")
                             .arg(cardColor(this).name()));
    auto* column = new QVBoxLayout(empty);
    column->addStretch(1);
    auto* icon = plainLabel(empty);
    icon->setPixmap(cmIcon(QStringLiteral("transfer"), iconColor(this), 40).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* text = plainLabel(t(QStringLiteral("No transfers in progress")), empty);
    text->setObjectName(QStringLiteral("noTransfersText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont f = text->font();
    // pixelSize() is -1 for a font whose size was set in points, and 16 pixels are used then.
    // Otherwise the text is made a fifth larger: 15 becomes 18.
    f.setPixelSize(qRound(f.pixelSize() > 0 ? f.pixelSize() * 1.2 : 16));
    text->setFont(f);
    column->addWidget(text);
    column->addStretch(1);
    content_ = empty;
  } else {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("fileLogList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without a horizontal bar the list has to fit the viewport's width, which is why the paths in
    // the cards wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const CmFileLog& l : lines) column->addWidget(card(l));
    // The stretch takes up the spare height, so a few cards stay together at the top instead of
    // being spread over the page.
    column->addStretch(1);
    scroll->setWidget(list);
    content_ = scroll;
  }
  layout_->addWidget(content_);
}

// Builds one card: the mark of the action on the left, the path and the details on the right.
// Details are added only for transfers; a deletion, a new folder or a rename shows just its mark
// and path. The card has no parent yet and gets one when rebuild() adds it to the column.
QWidget* FileTransferLogPage::card(const CmFileLog& line) {
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("fileLogCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("QWidget#fileLogCard { background: %1; border-radius: 6px; }")
                          .arg(cardColor(this).name()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(6, 8, 10, 8);
  row->setSpacing(6);

  // The action's mark, 50 wide.
  auto* mark = new QWidget(card);
  mark->setObjectName(QStringLiteral("fileLogMark"));
  mark->setFixedWidth(50);
  auto* markColumn = new QVBoxLayout(mark);
  markColumn->setContentsMargins(0, 0, 0, 0);
  markColumn->setSpacing(2);
  QString icon, label;
  int turn = 0;
  // The labels are translation keys and go through t() below. Both transfer directions share one
  // arrow picture: remoteToLocal shows it as drawn under "Send", localToRemote turned by 180
  // degrees under "Receive".
  switch (line.action) {
    case CmFileAction::none: break;
    case CmFileAction::remoteToLocal: icon = "arrow", label = "Send"; break;
    case CmFileAction::localToRemote: icon = "arrow", label = "Receive", turn = 180; break;
    case CmFileAction::remove: icon = "delete", label = "Delete"; break;
    case CmFileAction::createDir: icon = "folder_new", label = "Create Folder"; break;
    case CmFileAction::rename: icon = "move_file", label = "Rename"; break;
  }
  // Without an action the mark stays empty but keeps its fixed width, so the paths of all cards
  // start at the same place.
  if (!icon.isEmpty()) {
    auto* pic = plainLabel(mark);
    QPixmap pm = cmIcon(icon, iconColor(this), 22).pixmap(22, 22);
    if (turn) pm = pm.transformed(QTransform().rotate(turn));
    pic->setPixmap(pm);
    pic->setAlignment(Qt::AlignCenter);
    markColumn->addWidget(pic);
    QLabel* text = small(t(label), mark, false);
    text->setObjectName(QStringLiteral("fileLogMarkLabel"));
    text->setAlignment(Qt::AlignCenter);
    // Two words ("Create Folder") take two lines in the mark's 50 pixels.
    text->setWordWrap(true);
    markColumn->addWidget(text);
  }
  row->addWidget(mark, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* path = plainLabel(visibleName(line.path), card);
  path->setObjectName(QStringLiteral("fileLogPath"));
  path->setWordWrap(true);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(path);
  // An unknown or zero total rules out progress, which also keeps the divisions for the bar below
  // from dividing by zero.
  const bool progress = line.totalSize > 0 && line.state == JobState::inProgress;
  if (line.isTransfer()) {
    if (line.totalSize > 0)
      column->addWidget(small(t(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(double(line.totalSize)),
                              card));
    // A running transfer shows its speed. In any other state, or without a total, the line's own
    // description takes that place.
    if (progress)
      column->addWidget(small(t(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(double(line.speed)) +
                                  QStringLiteral("/s"),
                              card));
    else
      column->addWidget(small(line.display(tr_), card));
    if (progress) {
      auto* bar = new QProgressBar(card);
      bar->setObjectName(QStringLiteral("fileLogProgress"));
      bar->setRange(0, 1000);
      // The bar counts in thousandths so that it moves smoothly, while its text shows whole
      // percents. With 500 of 2000 done the value is 250 and the text "25%". Both are cut off, not
      // rounded: 1999 of 2000 gives 999 and "99%", so 100% appears only when everything has
      // arrived.
      bar->setValue(int(1000 * line.finishedSize / line.totalSize));
      bar->setFormat(QString::number(int(100.0 * double(line.finishedSize) / double(line.totalSize))) +
                     QLatin1Char('%'));
      bar->setTextVisible(true);
      bar->setFixedHeight(14);
      bar->setAlignment(Qt::AlignCenter);
      // Its own colours: the toolkit's draw the figure in the chunk's colour in the dark theme.
      const bool dark = ThemeController::isDarkAt(this);
      bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; color: %2;"
                                        " font-size: 10px; } QProgressBar::chunk { border-radius: 3px; background: %3; }")
                             .arg(dark ? QStringLiteral("#4A4A4A") : QStringLiteral("#DADADA"),
                                  dark ? QStringLiteral("#FFFFFF") : QStringLiteral("#1A1A1A"),
                                  dark ? QStringLiteral("#2B6FD6") : QStringLiteral("#6FA8FF")));
      column->addWidget(bar);
    }
  }
  row->addLayout(column, 1);
  return card;
}

// Collects the visible texts, one list per card, with the progress bar's text at the end. For a
// running download that is the mark's label, the path, the total, the speed and then the
// percentage.
QList<QStringList> FileTransferLogPage::cardTexts() const {
  QList<QStringList> out;
  if (!content_) return out;
  for (QWidget* card : content_->findChildren<QWidget*>(QStringLiteral("fileLogCard"))) {
    QStringList texts;
    for (QLabel* l : card->findChildren<QLabel*>())
      if (!l->text().isEmpty()) texts << l->text();
    if (auto* bar = card->findChild<QProgressBar*>()) texts << bar->text();
    out << texts;
  }
  // No cards means the notice is on show, and its text becomes the single entry.
  if (out.isEmpty())
    if (auto* l = content_->findChild<QLabel*>(QStringLiteral("noTransfersText"))) out << QStringList{l->text()};
  return out;
}

}  // namespace kestrune
