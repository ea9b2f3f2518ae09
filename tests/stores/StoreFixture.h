#pragma once

#include "FakeClipPlayer.h"
#include "FakeClipTranscriber.h"
#include "FakeRecordTitler.h"
#include "support/FakeSyncEngine.h"

#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "stores/VoiceRecordStore.h"
#include "stores/VoiceStoreServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::test {

// The services a store borrows, all fakes, and a fresh application folder.
class StoreFixture : public ::testing::Test {
protected:
    QTemporaryDir root;
    FakeSyncEngine sync;
    FakeClipTranscriber transcriber;
    FakeRecordTitler titler;
    ManualClock clock{QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC)};
    FakeClipPlayer* player = nullptr;  // owned by the last store made

    [[nodiscard]] QString appFolder() const { return root.filePath(QStringLiteral("Corvane")); }
    [[nodiscard]] QString folder(const QString& name) const { return QDir(appFolder()).filePath(name); }

    [[nodiscard]] VoiceStoreServices services() { return VoiceStoreServices{sync, transcriber, &titler, &clock}; }

    // A new player for the next store; the store takes ownership.
    std::unique_ptr<FakeClipPlayer> makePlayer()
    {
        auto made = std::make_unique<FakeClipPlayer>();
        player = made.get();
        return made;
    }

    template <typename Store>
    std::unique_ptr<Store> makeStore(const QString& folderName)
    {
        return std::make_unique<Store>(folder(folderName), services(), makePlayer());
    }

    static QByteArray contents(const QString& path)
    {
        const Result<QByteArray> read = readFile(path);
        return read ? read.value() : QByteArray();
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeFileAtomically(path, bytes).ok()) << path.toStdString();
    }

    // The clip was uploaded and then dropped locally, as after a push.
    void moveClipToCloud(const VoiceRecordStore& store, const QString& id)
    {
        sync.putInCloud(store.syncKind(), id, QStringLiteral("audio.wav"), contents(store.clipPath(id)));
        QFile::remove(store.clipPath(id));
    }

    static QByteArray golden(const QString& name)
    {
        return contents(QDir(QStringLiteral(CORVANE_STORES_GOLDEN_DIR)).filePath(name));
    }

    // Samples of a clip: n bytes of a recognisable pattern.
    static QByteArray samples(int bytes)
    {
        QByteArray pcm(bytes, Qt::Uninitialized);
        for (int index = 0; index < bytes; ++index)
            pcm[index] = char(index % 251);
        return pcm;
    }

    static QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }
};

}  // namespace corvane::test
