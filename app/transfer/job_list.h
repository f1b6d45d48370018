// The jobs of a file-transfer session as cards: what each copies or deletes, where it
// stands, its progress, and its Resume and Delete buttons.
#pragma once
#include <QPointer>
#include <QScrollArea>
#include <functional>

namespace kestrune {

class JobController;

class JobListView : public QScrollArea {
  Q_OBJECT
 public:
  JobListView(JobController& jobs, std::function<QString(const QString&)> tr, QWidget* parent = nullptr);
  void rebuild();

 private:
  QWidget* card(int index);
  QPointer<JobController> jobs_;
  std::function<QString(const QString&)> tr_;
  bool queued_ = false;
};

}  // namespace kestrune
