#include "session/quality_monitor.h"

#include <QLabel>
#include <QVBoxLayout>

#include "models/small_models.h"
#include "common/plain_text.h"

namespace kestrune {

namespace {

// No frame rate, or one like "0" or "0 0" (a zero per display): nothing is being shown, so
// no delay either.
bool noFrames(const std::optional<QString>& fps) {
  if (!fps) return true;
  for (QChar c : *fps)
    if (c != QLatin1Char('0') && !c.isSpace()) return false;
  return true;
}

}  // namespace

QualityMonitor::QualityMonitor(QualityMonitorModel* model, std::function<QString(const QString&)> translate,
                               QWidget* parent)
    : QWidget(parent), model_(model), translate_(std::move(translate)) {
  setObjectName("qualityMonitor");
  // Pointer input over the panel still reaches the image below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#qualityMonitor { background: rgba(0, 0, 0, 160); }"
                "QLabel { color: white; }");
  setMaximumWidth(kMaxWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(2);
  // The size is measured in the font the rows are drawn in, and a long translation wraps
  // inside the panel rather than running past its background.
  QFont f = font();
  f.setPixelSize(12);
  for (int i = 0; i < 6; ++i) {
    auto* row = plainLabel(this);
    row->setObjectName(QString("qualityRow%1").arg(i));
    row->setFont(f);
    row->setWordWrap(true);
    layout->addWidget(row);
    rows_.append(row);
  }
  rows_[2]->setStyleSheet("color: #4caf50;");
  if (model_) connect(model_, &QualityMonitorModel::changed, this, &QualityMonitor::refresh);
  refresh();
}

QStringList QualityMonitor::rowTexts() const {
  QStringList out;
  for (QLabel* row : rows_) out << row->text();
  return out;
}

void QualityMonitor::refresh() {
  if (!model_ || !model_->show) {
    hide();
    return;
  }
  const QualityMonitorData& d = model_->data;
  // The labels are shown as they stand, untranslated.
  auto tr = [](const char* key) { return QString::fromLatin1(key); };
  auto value = [](const std::optional<QString>& v, const QString& unit = {}) { return v.value_or("-") + unit; };
  const std::optional<QString> delay = noFrames(d.fps) ? std::optional<QString>("0") : d.delay;
  const QStringList texts = {
      tr("Speed") + ": " + value(d.speed),
      tr("FPS") + ": " + value(d.fps),
      tr("Delay") + ": " + value(delay, " ms"),
      tr("Target Bitrate") + ": " + value(d.targetBitrate, "kb"),
      tr("Codec") + ": " + value(d.codecFormat),
      tr("Chroma") + ": " + value(d.chroma),
  };
  for (int i = 0; i < rows_.size(); ++i) rows_[i]->setText(texts[i]);
  ensurePolished();
  adjustSize();
  show();
  raise();
  emit resized();
}

}  // namespace kestrune
