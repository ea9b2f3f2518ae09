/*
 * Runs a modal folder dialog without a parent and turns its outcome into an optional path:
 * cancelling and an empty selection both give nullopt, otherwise the first selection is returned.
 */
#include "ui/FolderChooser.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace corvane {

std::optional<QString> chooseFolderInDialog(const QString& start)
{
    QFileDialog dialog(nullptr, QString(), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, u"Choose"_s);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace corvane
