// The session's quality figures in a small panel over the image, while the session's
// "show-quality-monitor" toggle is on.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;

namespace kestrune {

class QualityMonitorModel;

class QualityMonitor : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 200;
  QualityMonitor(QualityMonitorModel* model, std::function<QString(const QString&)> translate,
                 QWidget* parent = nullptr);
  // The row texts, top to bottom, as shown.
  QStringList rowTexts() const;
  // Shows or hides the panel and refreshes its rows from the model.
  void refresh();

 signals:
  // Shown at a new size: the owner places it again.
  void resized();

 private:
  QPointer<QualityMonitorModel> model_;
  std::function<QString(const QString&)> translate_;
  QList<QLabel*> rows_;
};

}  // namespace kestrune
