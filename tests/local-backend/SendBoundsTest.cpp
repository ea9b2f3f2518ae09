// How much a request link, and one sender's address, may send at once and in a minute: the bounds
// alone, on a clock the test moves.

#include "share/SendBounds.h"

#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::localbackend {
namespace {

// What a SendBounds is asked of what waits: of a link, from a sender, and from a sender through a link.
struct WaitingCounts {
    std::map<QString, int> ofLink;
    std::map<QString, int> from;
    std::map<std::pair<QString, QString>, int> fromThrough;

    int operator()(const QString& link, const QString& sender)
    {
        if (link.isEmpty())
            return from[sender];
        return sender.isEmpty() ? ofLink[link] : fromThrough[{link, sender}];
    }
};

// A SendBounds on a clock the test moves; admitted() takes a place and gives it back at once, kept
// as the page keeps a send it answered 201 (or not, as a refused send).
class Bounds {
public:
    explicit Bounds(SendBounds::Limits limits)
        : bounds([this](const QString& link, const QString& sender) { return waiting(link, sender); }, limits)
    {
        bounds.setClockForTests([this] { return now; });
    }
    bool admitted(const QString& link, const QString& sender, bool kept = true)
    {
        refusal = {};
        std::optional<SendBounds::Place> place = bounds.admit(link, sender, &refusal);
        if (place && kept)
            place->kept();
        return place.has_value();
    }

    WaitingCounts waiting;
    SendBounds::Clock::time_point now{};
    SendBounds::Refusal refusal;
    SendBounds bounds;
};

// The bounds of a link and of a sender: what waits, and what was kept in the last minute; a place is
// taken for a send under way and given back when it ends. The sender's own bounds say so.
TEST(SendBounds, ALinkAndASenderTakeSoManyAndTheWaitIsSaid)
{
    Bounds b(SendBounds::Limits{6, 2, 10, 4, 0});

    // What waits: a sender's own bound, then the link's, whoever sends.
    b.waiting.from[u"flood"_s] = 2;
    EXPECT_FALSE(b.admitted(u"link"_s, u"flood"_s));
    EXPECT_EQ(b.refusal.retryAfter, 30);
    EXPECT_TRUE(b.refusal.sendersOwn);
    EXPECT_TRUE(b.admitted(u"link"_s, u"other"_s)) << "another sender on the same link gets in";
    b.waiting.ofLink[u"link"_s] = 6;
    EXPECT_FALSE(b.admitted(u"link"_s, u"someone"_s));
    EXPECT_FALSE(b.refusal.sendersOwn) << "the link's bound";
    EXPECT_TRUE(b.admitted(u"another-link"_s, u"someone"_s));
    b.waiting = {};

    // Sends under way count as waiting: two at once are a sender's bound.
    {
        SendBounds::Refusal refusal;
        std::optional<SendBounds::Place> first = b.bounds.admit(u"link"_s, u"busy"_s, &refusal);
        std::optional<SendBounds::Place> second = b.bounds.admit(u"link"_s, u"busy"_s, &refusal);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(b.admitted(u"link"_s, u"busy"_s));
    }
    b.now += 61s;
    EXPECT_TRUE(b.admitted(u"link"_s, u"busy"_s)) << "their places were given back";

    // A minute: four from one sender, then the wait until the first of them is a minute old.
    b.now += 61s;
    const auto start = b.now;
    for (int i = 0; i < 4; ++i, b.now += 5s)
        ASSERT_TRUE(b.admitted(u"link"_s, u"minute"_s)) << i;
    EXPECT_FALSE(b.admitted(u"link"_s, u"minute"_s));
    EXPECT_EQ(b.refusal.retryAfter, 40) << "until the first is a minute old";
    b.now = start + 60s;
    EXPECT_TRUE(b.admitted(u"link"_s, u"minute"_s));
    // The link's minute, from many senders.
    b.now += 61s;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(b.admitted(u"busy-link"_s, u"sender%1"_s.arg(i))) << i;
    EXPECT_FALSE(b.admitted(u"busy-link"_s, u"sender-new"_s));
    EXPECT_EQ(b.refusal.retryAfter, 60);
}

// A send refused once its place was given (a form that could not be read, content of no kind the
// link takes, a file too large) was never kept: however many come, they count in no minute.
TEST(SendBounds, ASendThatWasNotKeptCountsInNoMinute)
{
    Bounds b(SendBounds::Limits{6, 2, 10, 4, 0});
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(b.admitted(u"link"_s, u"refused%1"_s.arg(i % 4), false)) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(b.admitted(u"link"_s, u"refused0"_s)) << "its own minute is whole: " << i;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(b.admitted(u"link"_s, u"visitor%1"_s.arg(i))) << "the link's minute is whole: " << i;
    EXPECT_FALSE(b.admitted(u"link"_s, u"visitor-late"_s)) << "ten kept: the link's minute is full";
}

// Past a link's bounds, on what waits and on the minute, an address with nothing waiting, on its way
// or kept through the link in the last minute gets one of the places kept for newcomers; one that has
// any of those does not, and neither does anyone once those places are taken. The sender's own bounds
// never bend.
TEST(SendBounds, PastALinksBoundsAnAddressNewToItStillGetsIn)
{
    const struct {
        const char* name;
        int linkWaiting;  // of the link's bound of 6
        int keptThisMinute;  // through the link, of its bound of 10, with the one from "earlier"
    } bounds[] = {{"what waits", 6, 1}, {"the minute", 0, 10}};
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.name);
        Bounds b(SendBounds::Limits{6, 2, 10, 4, 2});
        ASSERT_TRUE(b.admitted(u"link"_s, u"earlier"_s));
        for (int i = 1; i < bound.keptThisMinute; ++i)
            ASSERT_TRUE(b.admitted(u"link"_s, u"flood%1"_s.arg(i))) << i;
        b.waiting.ofLink[u"link"_s] = bound.linkWaiting;

        b.waiting.fromThrough[{u"link"_s, u"waits"_s}] = 1;
        EXPECT_FALSE(b.admitted(u"link"_s, u"waits"_s)) << "it has one waiting through the link";
        EXPECT_FALSE(b.admitted(u"link"_s, u"earlier"_s)) << "it sent one through the link this minute";
        {
            SendBounds::Refusal refusal;
            std::optional<SendBounds::Place> underWay = b.bounds.admit(u"link"_s, u"slow"_s, &refusal);
            ASSERT_TRUE(underWay) << "new to the link";
            EXPECT_FALSE(b.admitted(u"link"_s, u"slow"_s)) << "it has one on its way";
        }
        b.waiting.from[u"busy-elsewhere"_s] = 2;
        EXPECT_FALSE(b.admitted(u"link"_s, u"busy-elsewhere"_s)) << "its own bound";
        EXPECT_TRUE(b.refusal.sendersOwn);

        EXPECT_TRUE(b.admitted(u"link"_s, u"visitor"_s));
        if (bound.linkWaiting > 0)
            b.waiting.ofLink[u"link"_s] += 1;  // its recording waits now
        EXPECT_TRUE(b.admitted(u"link"_s, u"another-visitor"_s));
        if (bound.linkWaiting > 0)
            b.waiting.ofLink[u"link"_s] += 1;
        EXPECT_FALSE(b.admitted(u"link"_s, u"a-third"_s)) << "the newcomers' two places are taken";
        EXPECT_FALSE(b.refusal.sendersOwn);
    }
}

}  // namespace
}  // namespace corvane::localbackend
