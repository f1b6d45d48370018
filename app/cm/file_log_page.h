// The side page of a file-transfer client: its log, one card per line, oldest first; or,
// while the log is empty, "No transfers in progress".
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace kestrune {

class CmFileModel;
struct CmFileLog;

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  FileTransferLogPage(CmFileModel* model, std::function<QString(const QString&)> tr, QWidget* parent = nullptr);
  // Each card's texts, top to bottom (the mark's label first).
  QList<QStringList> cardTexts() const;
  void rebuild();

 private:
  QWidget* card(const CmFileLog& line);
  QString t(const QString& key) const { return tr_ ? tr_(key) : key; }

  QPointer<CmFileModel> model_;
  std::function<QString(const QString&)> tr_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

}  // namespace kestrune
