// Share and request links against the local backend: a share made on one computer is found by the
// other, requests are created, renamed and listed newest first, rows with null fields decode.

#include "BackendFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class SyncLinksAgainstBackend : public BackendFixture {
protected:
    void SetUp() override
    {
        BackendFixture::SetUp();
        sync->setShareBase(backend.siteUrl());
    }

    QJsonArray table(const QString& name)
    {
        const auto read = runToCompletion(client.from(name).select(u"*"_s).get());
        EXPECT_TRUE(read.ok());
        return read.ok() ? read.value() : QJsonArray();
    }
};

TEST_F(SyncLinksAgainstBackend, AShareMadeOnOneComputerIsTheShareOfTheOther)
{
    const auto first = runToCompletion(sync->link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(first.ok()) << first.error().detail.toStdString();
    const QJsonArray shares = table(u"shares"_s);
    ASSERT_EQ(shares.size(), 1);
    const QString slug = shares.first()[u"slug"_s].toString();
    EXPECT_TRUE(QRegularExpression(u"^[A-Za-z0-9_-]{22}$"_s).match(slug).hasMatch()) << slug.toStdString();
    EXPECT_EQ(shares.first()[u"item_id"_s].toString(), u"R-1"_s);
    EXPECT_EQ(QUuid::fromString(shares.first()[u"workspace_id"_s].toString()), workspace);
    EXPECT_EQ(first.value().host(), backend.siteUrl().host());
    EXPECT_TRUE(first.value().path().endsWith(u"/s/"_s + slug)) << first.value().toString().toStdString();

    Sync other(recording, clock, root.path() + u"/other/sync.json"_s);
    other.setShareBase(backend.siteUrl());
    other.setUserID(user);
    other.setWorkspaceID(workspace);
    const auto second = runToCompletion(other.link(SyncKind::Recording, u"R-1"_s));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(table(u"shares"_s).size(), 1);
    EXPECT_EQ(other.state().shares->value(u"recording/R-1"_s), slug);

    // Another record gets a slug of its own.
    const auto third = runToCompletion(sync->link(SyncKind::Recording, u"R-2"_s));
    ASSERT_TRUE(third.ok());
    EXPECT_NE(third.value(), first.value());
    EXPECT_EQ(table(u"shares"_s).size(), 2);
}

TEST_F(SyncLinksAgainstBackend, RequestsAreCreatedRenamedAndListedNewestFirst)
{
    const auto older = runToCompletion(sync->createRequest(u"Screenshots of the bug"_s));
    ASSERT_TRUE(older.ok()) << older.error().detail.toStdString();
    const auto newer = runToCompletion(sync->createRequest(QString()));
    ASSERT_TRUE(newer.ok());
    // A row written by another client with neither title nor kind.
    QJsonArray bare;
    bare.append(QJsonObject{{u"slug"_s, u"bare-slug"_s}, {u"workspace_id"_s, workspace.toString(QUuid::WithoutBraces)},
                            {u"message"_s, QJsonValue::Null}});
    ASSERT_TRUE(runToCompletion(client.from(u"requests"_s).insert(bare)).ok());

    const QString olderSlug = older.value().path().section(u'/', -1);
    ASSERT_TRUE(runToCompletion(sync->renameRequest(olderSlug, u"Renamed"_s)).ok());

    const auto listed = runToCompletion(sync->requestLinks());
    ASSERT_TRUE(listed.ok()) << listed.error().detail.toStdString();
    ASSERT_EQ(listed.value().size(), 3u);
    EXPECT_EQ(listed.value().at(0).slug, u"bare-slug"_s);
    EXPECT_FALSE(listed.value().at(0).message);
    EXPECT_FALSE(listed.value().at(0).kind);
    EXPECT_TRUE(listed.value().at(0).active);
    EXPECT_EQ(listed.value().at(1).slug, newer.value().path().section(u'/', -1));
    EXPECT_EQ(listed.value().at(1).message, u""_s);
    EXPECT_EQ(listed.value().at(2).slug, olderSlug);
    EXPECT_EQ(listed.value().at(2).message, u"Renamed"_s);
    EXPECT_TRUE(newer.value().path().contains(u"/r/"_s));
}

}  // namespace
}  // namespace corvane::test
