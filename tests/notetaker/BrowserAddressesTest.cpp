#include "platform/BrowserTabs.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(BrowserAddresses, AddressBarTextBecomesAWebAddressOnlyWhenItIsOne)
{
    const struct {
        QString text;
        std::optional<QString> url;
    } cases[] = {
        {u"meet.google.com/abc-defg-hij"_s, u"https://meet.google.com/abc-defg-hij"_s},
        {u"  https://us02web.zoom.us/j/123?pwd=x "_s, u"https://us02web.zoom.us/j/123"_s},
        {u"HTTP://Teams.Microsoft.com/l/meetup"_s, u"http://teams.microsoft.com/l/meetup"_s},
        {u"google meet"_s, std::nullopt},
        {u"file:///etc/passwd"_s, std::nullopt},
        {u"javascript:alert(1)"_s, std::nullopt},
        {u"localhost/x"_s, std::nullopt},
        {u"https://user:secret@meet.google.com/"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"meet.google.com/"_s + QString(BrowserAddresses::textLimit, u'a'), std::nullopt},
    };
    for (const auto& [text, url] : cases) {
        const std::optional<QUrl> read = BrowserAddresses::fromAddressBar(text);
        EXPECT_EQ(read ? std::optional<QString>(read->toString()) : std::nullopt, url) << text.toStdString();
    }
}

TEST(BrowserAddresses, AnAddressBelongsToTheWindowTitleItWasReadUnderInTheProcessTree)
{
    BrowserAddresses addresses;
    const QUrl meet(u"https://meet.google.com/abc-defg-hij"_s);
    const QUrl docs(u"https://docs.example.com/d/1"_s);
    addresses.remember(100, u":1.5"_s, u"Weekly - Chromium"_s, meet);
    addresses.remember(100, u":1.5"_s, u"Plan - Chromium"_s, docs);
    addresses.remember(200, u":1.9"_s, u"Other - Firefox"_s, docs);

    EXPECT_EQ(addresses.address({99, 100}, u"Weekly - Chromium"_s), meet);
    EXPECT_EQ(addresses.address({100}, u"Plan - Chromium"_s), docs);
    // Another tab now shows in that window: its address was never read.
    EXPECT_EQ(addresses.address({100}, u"Inbox - Chromium"_s), std::nullopt);
    // Another program's window of the same title is not this browser's.
    EXPECT_EQ(addresses.address({200}, u"Weekly - Chromium"_s), std::nullopt);

    // A newer read of the same window replaces the older.
    addresses.remember(100, u":1.5"_s, u"Weekly - Chromium"_s, docs);
    EXPECT_EQ(addresses.address({100}, u"Weekly - Chromium"_s), docs);

    // The browser left the accessibility bus.
    addresses.forget(u":1.5"_s);
    EXPECT_FALSE(addresses.knows(100));
    EXPECT_EQ(addresses.address({100}, u"Weekly - Chromium"_s), std::nullopt);
    EXPECT_TRUE(addresses.knows(200));
}

TEST(BrowserAddresses, KeepsTheMostRecentlyReadProcesses)
{
    BrowserAddresses addresses;
    const QUrl url(u"https://meet.google.com/abc-defg-hij"_s);
    for (std::int32_t pid = 1; pid <= BrowserAddresses::processLimit + 1; ++pid)
        addresses.remember(pid, u":1.%1"_s.arg(pid), u"Call"_s, url);
    EXPECT_FALSE(addresses.knows(1));
    EXPECT_TRUE(addresses.knows(2));
    EXPECT_TRUE(addresses.knows(BrowserAddresses::processLimit + 1));
}

}  // namespace
}  // namespace corvane
