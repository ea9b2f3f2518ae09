#pragma once

#include "backend/SyncEngine.h"
#include "foundation/AtomicFile.h"
#include "foundation/Async.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QUrl>

#include <utility>
#include <vector>

namespace corvane::test {

// A sync engine that records what the stores report and serves clips from an in-memory "cloud".
// fetchFile follows the engine's rules: true at once when the destination exists, false when the
// file is not recorded as uploaded, otherwise a download (which a test may hold and then release).
class FakeSyncEngine final : public SyncEngine {
public:
    struct Report {
        SyncKind kind;
        QString id;
        friend bool operator==(const Report&, const Report&) = default;
    };

    // Downloads still held at the end fail, so no coroutine is left suspended.
    ~FakeSyncEngine() override
    {
        releaseFetches(false);
        releaseLinks();
    }

    std::vector<Report> reports;      // one entry per reported id, batch calls included
    QSet<QString> uploaded;           // keys "kind/id/file"
    QMap<QString, QByteArray> cloud;  // what a download of "kind/id/file" writes; absent: the download fails
    bool holdFetches = false;
    int fetchCount = 0;
    std::vector<QStringList> batches;  // each batch call as it came
    std::optional<QUrl> shareLink;     // what link() gives; absent: it fails
    int linkRequests = 0;
    bool holdLinks = false;            // link() waits for releaseLinks()

    static QString key(SyncKind kind, const QString& id, const QString& file)
    {
        return rawValue(kind) + u'/' + id + u'/' + file;
    }

    // The account holds the file with these bytes.
    void putInCloud(SyncKind kind, const QString& id, const QString& file, const QByteArray& bytes)
    {
        uploaded.insert(key(kind, id, file));
        cloud.insert(key(kind, id, file), bytes);
    }

    [[nodiscard]] QStringList reportedIds(SyncKind kind) const
    {
        QStringList ids;
        for (const Report& report : reports) {
            if (report.kind == kind)
                ids.append(report.id);
        }
        return ids;
    }

    // Lets every held download go on; it writes its file only when succeed is true.
    void releaseFetches(bool succeed = true)
    {
        auto held = std::exchange(m_held, {});
        for (const OneShot<bool>& gate : held)
            gate.set(succeed);
    }
    [[nodiscard]] std::size_t heldFetches() const { return m_held.size(); }
    // Lets every held link request answer.
    void releaseLinks()
    {
        auto held = std::exchange(m_heldLinks, {});
        for (const OneShot<bool>& gate : held)
            gate.set(true);
    }

    void changed(SyncKind kind, const QString& id) override { reports.push_back({kind, id}); }
    void changed(SyncKind kind, const QStringList& ids) override
    {
        batches.push_back(ids);
        SyncEngine::changed(kind, ids);
    }

    [[nodiscard]] QCoro::Task<Result<QUrl>> link(SyncKind, QString) override
    {
        ++linkRequests;
        if (holdLinks) {
            OneShot<bool> gate;
            m_heldLinks.push_back(gate);
            co_await gate.wait();
        }
        if (!shareLink)
            co_return Error{ErrorCode::Network, QStringLiteral("no connection")};
        // A copy: g++ 12 moves out of "co_return *shareLink", which left the fake's link empty after one call.
        QUrl link = *shareLink;
        co_return link;
    }

    [[nodiscard]] bool isUploaded(SyncKind kind, const QString& id, const QString& file) const override
    {
        return uploaded.contains(key(kind, id, file));
    }
    [[nodiscard]] QList<bool> areUploaded(SyncKind kind, const QList<std::pair<QString, QString>>& files) const override
    {
        QList<bool> answers;
        answers.reserve(files.size());
        QString name = key(kind, QString(), QString()).chopped(1);  // "<kind>/", then each id and file
        const qsizetype prefix = name.size();
        for (const auto& [id, file] : files) {
            name.truncate(prefix);
            name += id;
            name += u'/';
            name += file;
            answers.append(uploaded.contains(name));
        }
        return answers;
    }

    [[nodiscard]] QCoro::Task<bool> fetchFile(SyncKind kind, QString id, QString file, QString destination) override
    {
        ++fetchCount;
        if (QFileInfo::exists(destination))
            co_return true;
        const QString name = key(kind, id, file);
        if (!uploaded.contains(name))
            co_return false;
        if (holdFetches) {
            OneShot<bool> gate;
            m_held.push_back(gate);
            if (!co_await gate.wait())
                co_return false;
        }
        if (!cloud.contains(name))
            co_return false;
        co_return writeFileAtomically(destination, cloud.value(name)).ok();
    }

private:
    std::vector<OneShot<bool>> m_held;
    std::vector<OneShot<bool>> m_heldLinks;
};

}  // namespace corvane::test
