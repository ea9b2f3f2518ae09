// The assistant-connectors page: its address, its copy button, its logo, and a slow answer that a
// later load overtakes. The list against the local backend is in MCPSettingsIntegrationTest.
#include "SettingsFixture.h"

#include "backend/SessionFixtures.h"
#include "settings/MCPLogo.h"
#include "settings/MCPSettings.h"
#include "settings/SettingRow.h"
#include "settings/SettingsGroup.h"
#include "support/ScriptedServer.h"
#include "ui/CorvaneButton.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// Drives the page with scripted HTTP answers whose delays run on a hand-moved clock, so the order
// in which answers arrive is decided by the test and not by timing. Tests script the grants path
// first, then show the page, which loads once by itself, and read the resulting rows. The address
// and logo tests need no page and check plain functions against tables of worked cases. The copy
// test moves the fixture's own time with advance, separately from the server's clock.
QStringList titles(const MCPSettings& page)
{
    QStringList rows;
    for (SettingRow* row : page.connectedRows())
        rows.append(row->title());
    return rows;
}

// Builds the grants answer with one entry per name, in the order given. The index is raised before
// use, so ids end in 1, 2 and so on; one digit completes the 12-character last group, which keeps
// the UUID shape for up to nine names.
QByteArray grantsJson(const QStringList& names)
{
    QJsonArray grants;
    int index = 0;
    for (const QString& name : names) {
        grants.append(QJsonObject{
            {u"client"_s, QJsonObject{{u"id"_s, u"00000000-0000-4000-8000-00000000000"_s + QString::number(++index)},
                                      {u"name"_s, name}}},
            {u"scopes"_s, QJsonArray{u"openid"_s}},
            {u"granted_at"_s, u"2026-02-03T14:05:00Z"_s}});
    }
    return QJsonDocument(grants).toJson(QJsonDocument::Compact);
}

class MCPSettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The site address has a path of its own, so the copy test can see that "/base" is kept in
        // front of "/mcp".
        backend = {server.url(), u"key"_s, QUrl(u"https://corvane.example/base"_s), {}};
        storeSession(secrets, makeSession(authClock.now(), 3600));
    }

    MCPSettings* showPage()
    {
        storeSettingsPage(defaults, SettingsPage::Mcp);
        SettingsView& view = showView();
        return qobject_cast<MCPSettings*>(view.content());
    }

    // Declared before the server, which is constructed from it: members are initialised in the
    // order of declaration.
    ManualClock serverClock;
    ScriptedServer server{serverClock};
    const QByteArray grantsPath = "/auth/v1/user/oauth/grants";
};

TEST_F(MCPSettingsTest, OnlyTheAnswerOfTheLastLoadIsUsed)
{
    // The 2000 ms pass on serverClock, so this answer is held back until the test advances that
    // clock. It has two names where the later one has a single name, so using it by mistake would
    // show in the rows.
    server.script(grantsPath, {200, grantsJson({u"Old Assistant"_s, u"Gone Assistant"_s}), "application/json", 2000ms});
    MCPSettings* page = showPage();
    ASSERT_NE(page, nullptr);
    // The first request must have reached the server before the path is scripted again, or it
    // could be given the quick answer meant for the second load.
    ASSERT_TRUE(server.waitForRequests(1));
    settleView();
    EXPECT_EQ(server.requests().size(), 1);  // showing loads once
    EXPECT_EQ(titles(*page), QStringList{u"Loading\u2026"_s});

    // Meanwhile the assistant was disconnected elsewhere; a second load answers at once.
    server.script(grantsPath, {200, grantsJson({u"Old Assistant"_s}), "application/json", 0ms});
    QSignalSpy finished(page, &MCPSettings::loadFinished);
    page->load();
    ASSERT_TRUE(finished.wait(10000));
    // The signal's argument tells whether the answer was used: true for the second load here,
    // false for the overtaken first one below. takeFirst empties the spy, so each check reads its
    // own signal.
    EXPECT_EQ(finished.takeFirst().at(0).toBool(), true);
    EXPECT_EQ(titles(*page), QStringList{u"Old Assistant"_s});

    // Releases the first answer, now the older of the two; the rows must stay as they are and no
    // error may appear.
    serverClock.advance(2s);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.takeFirst().at(0).toBool(), false);
    EXPECT_EQ(titles(*page), QStringList{u"Old Assistant"_s});
    EXPECT_EQ(page->error(), std::nullopt);
}

TEST_F(MCPSettingsTest, AGrantWithoutANameOrAReadableTimeStillGetsARow)
{
    // The first time has microseconds and a numeric offset and still has to be read; "yesterday"
    // can't be read, and its row then says "Connected" with nothing after it.
    QJsonArray grants{
        QJsonObject{{u"client"_s, QJsonObject{{u"id"_s, u"A"_s}, {u"name"_s, u""_s}}},
                    {u"granted_at"_s, u"2026-02-03T14:05:00.123456+00:00"_s}},
        QJsonObject{{u"client"_s, QJsonObject{{u"id"_s, u"B"_s}, {u"name"_s, u"Late"_s}}},
                    {u"granted_at"_s, u"yesterday"_s}},
    };
    server.script(grantsPath, {200, QJsonDocument(grants).toJson(), "application/json", 0ms});
    const QLocale before;
    // Fixes the date and time format for the comparison below; the default locale saved above is
    // put back at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    MCPSettings* page = showPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->grants().has_value(); }, 10000));
    const QList<SettingRow*> rows = page->connectedRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->title(), u"Unnamed assistant"_s);
    // 14:05 UTC is converted to the machine's zone, so the expected text holds wherever the test
    // runs.
    const QDateTime local = QDateTime(QDate(2026, 2, 3), QTime(14, 5), Qt::UTC).toLocalTime();
    EXPECT_EQ(rows[0]->detail(), u"Connected "_s + QLocale().toString(local.date(), u"MMM d, yyyy"_s) + u", "_s
                                     + QLocale().toString(local.time(), QLocale::ShortFormat));
    EXPECT_EQ(rows[1]->title(), u"Late"_s);
    EXPECT_EQ(rows[1]->detail(), u"Connected"_s);
    QLocale::setDefault(before);
}

TEST(McpServerUrl, HasExactlyOneSlashBeforeMcp)
{
    // The "/app" case matters most: resolving "mcp" as a relative URL would replace that last
    // segment and give "/mcp", whereas the path has to be extended.
    const struct {
        QString site;
        QString url;
    } cases[] = {
        {u"https://corvane.example"_s, u"https://corvane.example/mcp"_s},
        {u"https://corvane.example/"_s, u"https://corvane.example/mcp"_s},
        {u"https://corvane.example/app"_s, u"https://corvane.example/app/mcp"_s},
        {u"https://corvane.example/app/"_s, u"https://corvane.example/app/mcp"_s},
        {u"http://127.0.0.1:8731"_s, u"http://127.0.0.1:8731/mcp"_s},
    };
    for (const auto& [site, url] : cases)
        EXPECT_EQ(mcpServerUrl(QUrl(site)).toString(), url) << site.toStdString();
}

TEST_F(MCPSettingsTest, CopyPutsTheShownAddressOnTheClipboardAndSaysCopiedFromTheFirstPress)
{
    server.script(grantsPath, {200, "[]", "application/json", 0ms});
    MCPSettings* page = showPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->serverRow()->detail(), u"https://corvane.example/base/mcp"_s);
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard, QStringList{page->serverRow()->detail()});
    EXPECT_EQ(page->copyButton()->text(), u"Copied"_s);
    advance(1000ms);
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);  // does not keep it longer
    EXPECT_EQ(clipboard.size(), 2);
    // 1000 + 499 ms is 1499 ms after the first press, and 1 ms more reaches the reset at 1500 ms.
    // Had the second press restarted the time, "Copied" would last until 2500 ms.
    advance(499ms);
    EXPECT_EQ(page->copyButton()->text(), u"Copied"_s);
    advance(1ms);
    EXPECT_EQ(page->copyButton()->text(), u"Copy"_s);
    EXPECT_FALSE(page->copied());
    // Reaches 2500 ms, when a reset counted from the second press would fall due; the text must
    // not change again.
    advance(1000ms);
    EXPECT_EQ(page->copyButton()->text(), u"Copy"_s);

    // A reset due after the page is gone finds nothing to touch.
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    closeViews();
    advance(2000ms);
}

TEST(MCPLogo, FitsTheSmallerSideCentredAndStrokesAtNinePercent)
{
    // The bounds of the mark at scale 1, used as the reference: its offset and size are scaled to
    // predict each drawn result.
    const QRectF design = MCPLogo::path(QRectF(0, 0, MCPLogo::designSize, MCPLogo::designSize)).boundingRect();
    // The scale is the smaller side over 176, and the spare length is halved. For 100 by 50 the
    // box is 50 wide, which leaves 50 and puts the corner at x = 25.
    const struct {
        QRectF frame;
        QPointF corner;  // where the design box lands
        qreal scale;
    } cases[] = {
        {QRectF(0, 0, 100, 50), QPointF(25, 0), 50.0 / 176},
        {QRectF(0, 0, 50, 100), QPointF(0, 25), 50.0 / 176},
        {QRectF(10, 20, 64, 64), QPointF(10, 20), 64.0 / 176},
    };
    for (const auto& [frame, corner, scale] : cases) {
        const QRectF drawn = MCPLogo::path(frame).boundingRect();
        const QRectF expected(corner + design.topLeft() * scale, design.size() * scale);
        EXPECT_NEAR(drawn.left(), expected.left(), 1e-6);
        EXPECT_NEAR(drawn.top(), expected.top(), 1e-6);
        EXPECT_NEAR(drawn.width(), expected.width(), 1e-6);
        EXPECT_NEAR(drawn.height(), expected.height(), 1e-6);
        // Centred: the design box's centre is the frame's.
        EXPECT_NEAR(corner.x() + 88 * scale, frame.center().x(), 1e-9);
        // 88 is half of 176. In the first case 25 + 88 * 50 / 176 gives 50 across and 0 + 25 gives
        // 25 down, the centre of a 100 by 50 frame. This checks the table, not the drawing.
        EXPECT_NEAR(corner.y() + 88 * scale, frame.center().y(), 1e-9);
    }
    // The mark fills most of its box, so a wrong scale or origin shows.
    EXPECT_GT(design.width(), 120);
    EXPECT_GT(design.height(), 140);
    // 14 * 0.09 = 1.26, and 64 * 0.09 = 5.76 below.
    EXPECT_DOUBLE_EQ(MCPIcon(14).lineWidth(), 1.26);
    EXPECT_DOUBLE_EQ(MCPIcon(64).lineWidth(), 5.76);
    EXPECT_EQ(MCPIcon(14).sizeHint(), QSize(14, 14));
}

}  // namespace
}  // namespace corvane::test
