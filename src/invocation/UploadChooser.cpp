/*
 * Lets the user pick one existing file through a Qt open dialog whose filter is built from the
 * MIME types that match the requested kind. The call blocks in the dialog's own event loop until
 * it is closed.
 */
#include "invocation/UploadChooser.h"

#include <QFileDialog>
#include <QMimeDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Every file pattern of the media types the kind accepts, from the system's MIME database.
QString nameFilter(UploadKind kind)
{
    QStringList patterns;
    const QMimeDatabase database;
    for (const QMimeType& type : database.allMimeTypes()) {
        const QString name = type.name();
        const bool wanted = kind == UploadKind::Recording
                                ? name.startsWith(u"video/"_s) || name.startsWith(u"audio/"_s)
                                : name == u"image/png"_s || name == u"image/jpeg"_s;
        if (!wanted)
            continue;
        for (const QString& pattern : type.globPatterns()) {
            // Several media types can share a pattern; each is listed once, in the order first
            // met.
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    const QString title = kind == UploadKind::Recording ? u"Movies and audio"_s : u"Images"_s;
    // Qt reads the patterns from the parentheses, separated by spaces, as in "Images (*.png
    // *.jpg)".
    return title + u" ("_s + patterns.join(u' ') + u')';
}

}  // namespace

std::optional<QString> chooseUpload(UploadKind kind, QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(nameFilter(kind));
    dialog.setLabelText(QFileDialog::Accept, u"Upload"_s);
    // An accepted dialog without a selection counts as cancelled, which also keeps constFirst off
    // an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace corvane
