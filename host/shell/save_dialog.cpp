/*
 * Opens a save dialog that lives on after the function returns and reports its outcome through the
 * done callback.
 */
#include "shell/save_dialog.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace nalvek::shell {

void askSavePath(QWidget* parent, const QString& name, std::function<void(std::optional<QString>)> done) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  auto* dialog = new QFileDialog(parent, QString(), folder + u'/' + name);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // Nobody else keeps the dialog, so it deletes itself on closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The callback is moved into the connection, because askSavePath has returned by the time the
  // user answers. The result code is checked as well as the selection, so a cancelled dialog
  // yields nullopt.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty()) {
      done(chosen.first());
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}

}  // namespace nalvek::shell
