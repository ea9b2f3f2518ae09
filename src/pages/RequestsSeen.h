#pragma once

#include <QSet>
#include <QString>

namespace corvane {

class Defaults;

// The received items the user has already seen, kept under "requests.seen" as a list of upper-case
// UUID strings. The set only grows: ids stay after their items or links are deleted.
class RequestsSeen {
public:
    static inline const QString key = QStringLiteral("requests.seen");

    // Never fails: a missing or foreign value is an empty set, entries that are no UUID are skipped.
    [[nodiscard]] static QSet<QString> load(const Defaults& defaults);
    // Writes the whole set, so skipped entries are gone after the next save.
    static void save(Defaults& defaults, const QSet<QString>& seen);
    // Whether any value is stored; an empty list is a value.
    [[nodiscard]] static bool isStored(const Defaults& defaults);
};

}  // namespace corvane
