#pragma once

#include "library/MediaRecord.h"
#include "stores/RecordListFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

// The media index read record by record: a record that cannot be read is skipped with its reason, the
// rest load.
struct MediaIndex {
    struct Skipped {
        qsizetype index = 0;
        QString reason;
    };
    QList<MediaRecord> records;
    QList<Skipped> skipped;

    // Decodes the usual index straight from its text, without building a JSON document first. Nullopt
    // when the text is anything else (not a list of objects, broken, unusual encoding): the general
    // path then reads it.
    [[nodiscard]] static std::optional<MediaIndex> decode(const QByteArray& text);
    // The general path: the objects a record list file could read.
    [[nodiscard]] static MediaIndex decode(const RecordListFile::Contents& contents);
};

}  // namespace corvane
