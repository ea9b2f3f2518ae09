#pragma once

#include "backend/LinkCopy.h"
#include "backend/SyncRequestLink.h"
#include "foundation/Result.h"
#include "pages/RequestReceived.h"
#include "ui/CopyLink.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <functional>
#include <vector>

namespace corvane {

class Clock;
class Defaults;
class MediaLibrary;
class Sync;

// The account's calls on its request links; over the sync engine in the application.
struct RequestCalls {
    // A new link's slug, chosen before its first try.
    std::function<Result<QString>()> slug;
    // Makes the link of that slug; every try of one link passes the same slug.
    std::function<QCoro::Task<Result<QUrl>>(QString slug, QString title)> create;
    std::function<QCoro::Task<Result<std::vector<SyncRequestLink>>>()> list;
    std::function<QCoro::Task<Result<Done>>(QString slug, QString title)> rename;
    std::function<QCoro::Task<Result<Done>>(QString slug)> remove;

    [[nodiscard]] static RequestCalls of(Sync& sync);
};

// The user's request links for the whole process: the list the requests page shows, and the work
// started from the page that must end even when the page has gone (a creation with its copy and
// reload, a rename, a chain of deletes with the trashing of the links' items). Main thread only.
class RequestLinks final : public QObject {
    Q_OBJECT

public:
    RequestLinks(RequestCalls calls, MediaLibrary& screenshots, MediaLibrary& recordings, Defaults& defaults,
                 Clock& clock, QObject* parent = nullptr);

    [[nodiscard]] const std::vector<SyncRequestLink>& links() const { return m_links; }
    [[nodiscard]] bool loadError() const { return m_loadError; }
    [[nodiscard]] MediaLibrary& screenshots() const { return m_screenshots; }
    [[nodiscard]] MediaLibrary& recordings() const { return m_recordings; }
    // What was received through the links, brought up to date only after the libraries changed:
    // shared by every page shown, so opening one does not sort every record.
    [[nodiscard]] const RequestReceived& received() const;
    [[nodiscard]] Defaults& defaults() const { return m_defaults; }

    // Loads the links. Only the load started last sets the list or the error, so an older one that
    // ends later cannot hide a link just made. After every load, when nothing was ever stored as
    // seen, everything received so far is stored as seen.
    QCoro::Task<> load();
    // A slug for a link about to be made; empty when none could be had (the creation then fails).
    [[nodiscard]] QString newSlug() const;
    // Creates the link of `slug` and copies it as CopyLink does (in time, never over a later copy); once
    // made the list reloads, also when it is made after the deadline (then madeLate says so). A retry
    // passes the same slug and never makes a second link.
    QCoro::Task<LinkCopy::Copy> create(QString slug, QString title);
    // Renames on the account, then reloads, failed or not.
    QCoro::Task<> rename(QString slug, QString title);
    // Deletes the links one after another; each deleted link's items go to the trash, a failed one
    // keeps them. One reload at the end.
    QCoro::Task<> remove(std::vector<SyncRequestLink> links);

Q_SIGNALS:
    void linksChanged();
    void loadErrorChanged();
    // A load ended, whichever it was.
    void loaded();
    // The first-run rule stored these ids as seen.
    void seenInitialised(const QSet<QString>& seen);
    // A link's row went and its items were trashed.
    void linkDeleted(const QString& slug);
    // The link of a creation that outlived its deadline was made after all: listed, not copied.
    void madeLate(const QString& slug, const QUrl& link);

private:
    void applySeenRule();
    void trashItems(const QString& slug);

    RequestCalls m_calls;
    MediaLibrary& m_screenshots;
    MediaLibrary& m_recordings;
    mutable RequestReceived m_received;
    mutable bool m_receivedStale = true;
    mutable bool m_receivedMade = false;
    mutable QSet<const MediaLibrary*> m_changedStores;  // since the items were last brought up to date
    Defaults& m_defaults;
    Clock& m_clock;
    std::vector<SyncRequestLink> m_links;
    bool m_loadError = false;
    quint64 m_loadNumber = 0;
};

}  // namespace corvane
