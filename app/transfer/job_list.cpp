/*
 * Shows a job table as a scrolling column of cards, or a placeholder panel when there is nothing
 * to list. A change of the table queues one rebuild for a later turn of the event loop, and the
 * rebuild makes the whole content anew from the table's current rows. Cards hold no live link to
 * their job: they show the values read while they were built, and their buttons call back into the
 * controller.
 */
#include "transfer/job_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "models/file_jobs.h"
#include "transfer/transfer_widgets.h"

namespace kestrune {

namespace {

// A name cut at its start, so that its end stays visible.
class HeadElidedLabel : public QLabel {
 public:
  // The label starts without text; the first resize fills it in. The explicit minimum of 20 pixels
  // lets a layout squeeze it below the width of its text.
  HeadElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    setToolTip(plainToolTip(text));
    setMinimumWidth(20);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    // Cuts from the full name each time, so widening the label brings back letters that an
    // earlier, narrower size dropped.
    setText(fontMetrics().elidedText(full_, Qt::ElideLeft, width()));
    QLabel::resizeEvent(e);
  }

 private:
  QString full_;
};

}  // namespace

JobListView::JobListView(JobController& jobs, std::function<QString(const QString&)> tr, QWidget* parent)
    : QScrollArea(parent), jobs_(&jobs), tr_(std::move(tr)) {
  setObjectName("jobList");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rebuilt on the next turn: a card's own button may be what changed the table.
  connect(&jobs.jobTable, &ObservableBase::changed, this, [this] {
    // Several changes before the timer fires share one rebuild. The flag is cleared before
    // rebuilding, so a change made during the rebuild queues another.
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      rebuild();
    });
  });
  rebuild();
}

void JobListView::rebuild() {
  auto* content = new QWidget;
  content->setObjectName("jobCards");
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(6);
  // The pointer turns null once the controller is destroyed, and the view then falls back to the
  // placeholder.
  if (!jobs_ || jobs_->jobTable.rows.isEmpty()) {
    auto* empty = new QFrame(content);
    empty->setObjectName("noTransfers");
    empty->setStyleSheet("#noTransfers { border-radius: 12px; background: rgba(128,128,128,0.10); }");
    auto* el = new QVBoxLayout(empty);
    el->addStretch(1);
    auto* icon = plainLabel(empty);
    icon->setPixmap(tintedPixmap("transfer", ThemeController::isDarkAt(this) ? QColor(Qt::white) : QColor(Qt::black), 40));
    el->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = textLabel(tr_("No transfers in progress"), int(14 * 1.2), empty);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    el->addWidget(text);
    el->addStretch(1);
    col->addWidget(empty, 1);
  } else {
    for (int i = 0; i < jobs_->jobTable.rows.size(); ++i) col->addWidget(card(i));
    // The stretch takes the spare height, which keeps a few cards at the top at their natural
    // size.
    col->addStretch(1);
  }
  // The scroll area takes ownership of the new content and deletes the old one at once, so
  // pointers to earlier cards must not be kept across a rebuild.
  setWidget(content);
}

QWidget* JobListView::card(int index) {
  const JobProgress& job = jobs_->jobTable.rows[index];
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("jobCard%1").arg(job.id));
  // The selector names this card alone, such as #jobCard7 for id 7, so the background does not
  // spread to its child widgets.
  card->setStyleSheet(QStringLiteral("#%1 { border-radius: 8px; background: rgba(128,128,128,0.12); }")
                          .arg(card->objectName()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(8, 6, 6, 6);
  auto* icon = plainLabel(card);
  const QColor c = ThemeController::isDarkAt(this) ? QColor(Qt::white) : QColor(Qt::black);
  if (job.type == JobType::transfer)
    icon->setPixmap(tintedPixmap("arrow", c, 20, job.isRemote ? 180 : 0));
  else
    icon->setPixmap(tintedPixmap("delete", c, 20));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* mid = new QVBoxLayout;
  mid->setSpacing(2);
  auto* name = new HeadElidedLabel(visibleName(job.jobName), card);
  name->setObjectName("jobName");
  mid->addWidget(name);
  const QString status = job.getStatus(tr_);
  auto* line = textLabel(status, 12, card);
  line->setObjectName("jobStatus");
  line->setToolTip(plainToolTip(status));
  line->setStyleSheet("color: #8A8A8A;");
  line->setWordWrap(true);
  mid->addWidget(line);
  if (job.type == JobType::transfer && job.state == JobState::inProgress) {
    auto* bar = new QProgressBar(card);
    bar->setObjectName("jobProgress");
    bar->setRange(0, 1000);
    // The bar counts in thousandths and the cast cuts off the rest: a fraction of 0.4567 gives
    // 456.
    bar->setValue(int(job.fraction() * 1000));
    bar->setFormat(job.percentText());
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(14);
    mid->addWidget(bar);
  }
  row->addLayout(mid, 1);
  // The button callbacks keep a guarded pointer and plain numbers, not the row reference, which is
  // only good while the table stays unchanged.
  QPointer<JobController> jobs = jobs_;
  const int id = job.id;
  if (job.state == JobState::paused) {
    auto* resume = new SmallIconButton("refresh", tr_("Resume"), [jobs, id] {
      if (jobs) jobs->resumeJob(id);
    }, card);
    resume->setObjectName("resumeButton");
    row->addWidget(resume, 0, Qt::AlignTop);
  }
  auto* del = new SmallIconButton("close", tr_("Delete"), [jobs, index] {
    if (jobs) jobs->removeJobAt(index);
  }, card);
  del->setObjectName("deleteJobButton");
  row->addWidget(del, 0, Qt::AlignTop);
  return card;
}

}  // namespace kestrune
