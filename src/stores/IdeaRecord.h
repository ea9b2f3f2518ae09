#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvane {

// One idea as the list file and the account hold it.
struct IdeaRecord {
    QString id;          // upper-case UUID; names the clip and the synced row
    QDateTime date;      // creation; the sort key when a pulled idea is added
    QDateTime updatedAt;  // last local change; decides which side wins a pull
    QString title;
    QString text;
    std::optional<double> seconds;  // length of the spoken audio; absent for written ideas, which have no clip
    bool transcriptFailed = false;  // spoken while recognition failed: clip kept, text empty until a retry

    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    [[nodiscard]] static std::optional<IdeaRecord> fromJson(const QJsonObject& json, QString* failure = nullptr);

    // Memory keeps what the file can hold: whole-second dates and an upper-case id.
    void normalize();

    [[nodiscard]] bool hasClip() const { return seconds.has_value(); }
    // On equal change times the pulled idea wins, so both sides settle on the account's copy.
    [[nodiscard]] static bool pulledReplaces(const IdeaRecord& local, const IdeaRecord& pulled)
    {
        return local.updatedAt <= pulled.updatedAt;
    }

    friend bool operator==(const IdeaRecord&, const IdeaRecord&) = default;
};

}  // namespace corvane
