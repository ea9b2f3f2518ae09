#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace corvane::localbackend::multipart {

struct File {
    QString field;
    QString name;
    QByteArray type;
    QByteArray data;
};

[[nodiscard]] QByteArray newBoundary();
// A multipart/form-data body: the text fields, then the file.
[[nodiscard]] QByteArray build(const QList<QPair<QString, QByteArray>>& fields, const File& file,
                               const QByteArray& boundary);

}  // namespace corvane::localbackend::multipart
