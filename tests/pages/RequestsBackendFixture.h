#pragma once

// The requests page's pieces with the real sync engine and both media libraries against the local
// backend, and what someone sends through a link's public page.
#include "backend/LinkCopy.h"
#include "sync/BackendFixture.h"

#include "foundation/AtomicFile.h"
#include "foundation/Defaults.h"
#include "library/MediaLibrary.h"
#include "pages/MediaRow.h"
#include "pages/RequestFold.h"
#include "pages/RequestLinks.h"
#include "pages/RequestsSeen.h"
#include "pages/RequestsView.h"
#include "support/FakeWorkspace.h"
#include "ui/Motion.h"
#define CORVANE_TEST_PRINTS_QSTRING  // the sync fixture prints them
#include "MediaPagesFixture.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace corvane::test {

using namespace Qt::StringLiterals;

// Whether each row's thumbnail box last painted its picture (the library held it when it painted), for
// as long as it lives.
class LastPaints final : public QObject {
public:
    explicit LastPaints(const MediaLibrary& store) : m_store(store) { QCoreApplication::instance()->installEventFilter(this); }
    ~LastPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
    QHash<const QObject*, bool> withPicture;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (const auto* box = qobject_cast<const MediaThumbnail*>(watched))
                withPicture[watched] = m_store.thumbnails().contains(box->record().id);
        }
        return false;
    }

private:
    const MediaLibrary& m_store;
};

class RequestsAgainstBackend : public BackendFixture {
protected:
    explicit RequestsAgainstBackend(LocalBackend::Options options = {}) : BackendFixture(std::move(options)) {}

    Defaults defaults{root.path() + u"/defaults.json"_s};
    FakeWorkspace workspaceFolders;
    FakeMediaPageCoordinator coordinator;
    std::unique_ptr<MediaLibrary> screenshots;
    std::unique_ptr<MediaLibrary> recordings;
    std::unique_ptr<RequestLinks> links;
    QNetworkAccessManager network;
    QByteArray savedDataHome;

    void SetUp() override
    {
        BackendFixture::SetUp();
        Motion::setEnabled(false);
        // Trashed files land in a trash of the test's own.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (root.path() + u"/xdg-data"_s).toUtf8());
        QDir().mkpath(root.path() + u"/xdg-data"_s);
        defaults.set(u"recording.transcribe"_s, false);
        defaults.set(u"recording.summarize"_s, false);
        MediaLibraryServices services{defaults, workspaceFolders, clock, *sync};
        screenshots = std::make_unique<MediaLibrary>(MediaKind::Screenshot, services);
        recordings = std::make_unique<MediaLibrary>(MediaKind::Recording, recordingServices(services));
        sync->registerSource(*screenshots);
        sync->registerSource(*recordings);
        links = std::make_unique<RequestLinks>(RequestCalls::of(*sync), *screenshots, *recordings, defaults, clock);
    }
    void TearDown() override
    {
        links.reset();
        screenshots.reset();
        recordings.reset();
        if (savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
        Motion::setEnabled(true);
    }

    // What the recordings library is made with; a fixture that transcribes adds its recogniser.
    virtual MediaLibraryServices recordingServices(MediaLibraryServices services) { return services; }

    QString make(const QString& title)
    {
        const LinkCopy::Copy made = runToCompletion(links->create(links->newSlug(), title));
        EXPECT_TRUE(made.copied()) << made.detail.toStdString();
        return made.link ? made.link->fileName() : QString();
    }

    // Posts the public page's form; the reply's status and body.
    std::pair<int, QString> send(const QString& slug, const QString& name, const QByteArray& bytes,
                                 const QByteArray& type = "application/octet-stream", const QByteArray& file = "sent")
    {
        const QByteArray boundary = "----corvane-test-boundary";
        QByteArray body;
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\n" + name.toUtf8() + "\r\n";
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file + "\"\r\n";
        body += "Content-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        QNetworkRequest request(backend.baseUrl().resolved(QUrl(u"/r/"_s + slug)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
        QNetworkReply* reply = network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString text = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        // A recording's item is written once the backend has measured it, after this answer.
        EXPECT_TRUE(backend.waitForReceivedRecordings());
        return {status, text};
    }

    // Files a link's items as pulled records: what the public page stored, brought in by a pull.
    void pull()
    {
        EXPECT_TRUE(backend.waitForReceivedRecordings()) << "what the page received was worked on";
        runToCompletion(sync->pull());
    }

    [[nodiscard]] QStringList trashed() const
    {
        return QDir(root.path() + u"/xdg-data/Trash/files"_s).entryList(QDir::Files);
    }

    // The requests page as it comes on screen after its first load; the caller deletes it.
    RequestsView* showPage(MediaWindow& window)
    {
        auto* view = new RequestsView(*links, coordinator, clock, backend.siteUrl());
        window.show(view);
        settle();
        runToCompletion(view->appear());
        return view;
    }

    static QByteArray png()
    {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    static QByteArray mp4() { return QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + QByteArray(200, 'm'); }

    static void settle()
    {
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace corvane::test
