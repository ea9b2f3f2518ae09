#pragma once

#include "MediaPagesFixture.h"
#include "pages/RequestLinks.h"
#include "pages/RequestsSeen.h"
#include "pages/RequestsView.h"

#include <QClipboard>
#include <QGuiApplication>

namespace corvane::test {

// The account's request calls, answered from a list the test holds; any call can be held until the
// test lets it go, and deletes of chosen slugs fail.
struct FakeRequests {
    std::vector<SyncRequestLink> links;
    QStringList calls;  // "list", "create <title>", "rename <slug> <title>", "delete <slug>"
    QStringList createdSlugs;  // the slug of each "create", in order
    bool failCreate = false;
    bool failList = false;
    QSet<QString> failDelete;
    bool holdLists = false;
    std::optional<OneShot<bool>> createGate;  // when set, creations wait for it
    std::vector<OneShot<bool>> heldLists;
    int made = 0;

    RequestCalls calls_()
    {
        return {
            [this]() -> Result<QString> { return QStringLiteral("made") + QString::number(++made); },
            // Written by its slug, as the account does: a try sent again keeps the one link.
            [this](QString slug, QString title) -> QCoro::Task<Result<QUrl>> {
                calls.append(QStringLiteral("create ") + title);
                createdSlugs.append(slug);
                if (createGate)
                    co_await createGate->wait();
                if (failCreate)
                    co_return Error{ErrorCode::Network, QStringLiteral("offline")};
                const auto same = std::find_if(links.begin(), links.end(),
                                               [&](const SyncRequestLink& link) { return link.slug == slug; });
                if (same != links.end())
                    same->message = title;
                else
                    links.insert(links.begin(), SyncRequestLink{slug, title, true, std::nullopt, QStringLiteral("2026-03-04")});
                co_return QUrl(QStringLiteral("http://site.test/r/") + slug);
            },
            [this]() -> QCoro::Task<Result<std::vector<SyncRequestLink>>> {
                calls.append(QStringLiteral("list"));
                const std::vector<SyncRequestLink> answer = links;  // as it stood when asked
                const bool fails = failList;
                if (holdLists) {
                    OneShot<bool> gate;
                    heldLists.push_back(gate);
                    co_await gate.wait();
                }
                if (fails)
                    co_return Error{ErrorCode::Network, QStringLiteral("offline")};
                co_return answer;
            },
            [this](QString slug, QString title) -> QCoro::Task<Result<Done>> {
                calls.append(QStringLiteral("rename ") + slug + u' ' + title);
                for (SyncRequestLink& link : links) {
                    if (link.slug == slug)
                        link.message = title;
                }
                co_return Done{};
            },
            [this](QString slug) -> QCoro::Task<Result<Done>> {
                calls.append(QStringLiteral("delete ") + slug);
                if (failDelete.contains(slug))
                    co_return Error{ErrorCode::Server, QStringLiteral("refused"), 500};
                std::erase_if(links, [&](const SyncRequestLink& link) { return link.slug == slug; });
                co_return Done{};
            },
        };
    }
    [[nodiscard]] qsizetype count(const QString& prefix) const
    {
        return std::count_if(calls.cbegin(), calls.cend(), [&](const QString& call) { return call.startsWith(prefix); });
    }
};

inline SyncRequestLink requestLink(const QString& slug, std::optional<QString> title, bool active = true,
                                   std::optional<QString> kind = std::nullopt)
{
    return {slug, std::move(title), active, std::move(kind), QStringLiteral("2026-03-04T09:00:00Z")};
}

// Both libraries in a temporary data folder, the request links over the fake account, and the page.
class RequestsFixture : public MediaPagesFixture {
protected:
    FakeRequests account;
    std::unique_ptr<MediaLibrary> screenshots;
    std::unique_ptr<MediaLibrary> recordings;
    std::unique_ptr<RequestLinks> links;
    MediaWindow window;

    void openLibraries(const QList<MediaRecord>& shots = {}, const QList<MediaRecord>& movies = {})
    {
        screenshots = open(MediaKind::Screenshot, shots);
        recordings = open(MediaKind::Recording, movies);
        links = std::make_unique<RequestLinks>(account.calls_(), *screenshots, *recordings, defaults, clock);
    }
    // A record sent through a link, dated minutes before now.
    MediaRecord sent(MediaKind kind, const QString& slug, int minutesAgo, const QString& title = {})
    {
        MediaRecord made = record(kind, (kind == MediaKind::Recording ? QStringLiteral("file.mp4") : QStringLiteral("file.png")), minutesAgo);
        made.request = slug;
        if (!title.isEmpty())
            made.title = title;
        return made;
    }
    // The page shown in the window, after its first load.
    RequestsView* showPage()
    {
        auto* view = new RequestsView(*links, coordinator, clock, QUrl(QStringLiteral("http://site.test")));
        window.show(view);
        settle();
        return view;
    }
    void closePage(RequestsView* view)
    {
        delete view;
        settle();
    }
    [[nodiscard]] QSet<QString> stored() const { return RequestsSeen::load(defaults); }
};

}  // namespace corvane::test
