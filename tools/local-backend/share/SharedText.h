#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace corvane::localbackend {

// What a share page shows of an item's record, cleaned as the application cleans what it shows: the
// owner's title and description, or what a stranger sent with the item, could otherwise hide or
// reorder the text around them. Only for showing; the record keeps its own text.
struct SharedText {
    struct Line {
        QString time;  // "m:ss", or "h:mm:ss" from an hour on
        QString text;
        bool operator==(const Line&) const = default;
    };

    QString name;                        // the title, else the current version's name, else "Shared item"
    std::optional<QString> description;  // absent when nothing of it would show
    QList<Line> transcript;              // the current version's, without lines that show nothing

    [[nodiscard]] static SharedText of(const QJsonObject& data);
};

// Seconds into a recording as its transcript shows them: "m:ss" below an hour, "h:mm:ss" from one.
[[nodiscard]] QString transcriptTime(double seconds);

}  // namespace corvane::localbackend
