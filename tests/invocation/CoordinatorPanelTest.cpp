#include "CoordinatorFixture.h"

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

using PanelCalls = std::vector<bool>;

TEST_F(CoordinatorFixture, ThePillWindowIsBuiltAtStartAndFollowsTheInvocation)
{
    InvocationCoordinator& subject = coordinator();
    EXPECT_EQ(panelsBuilt, 0) << "not built at construction";
    subject.start();
    EXPECT_EQ(panelsBuilt, 1);
    EXPECT_EQ(panelCalls, PanelCalls{false}) << "built idle, and ordered out";

    pressFn();
    advance(119ms);
    EXPECT_EQ(std::count(panelCalls.begin(), panelCalls.end(), true), 0) << "nothing shows before 0.12 s";
    advance(1ms);
    ASSERT_FALSE(panelCalls.empty());
    EXPECT_TRUE(panelCalls.back());
    EXPECT_TRUE(subject.panelPresented());

    // A chord with the held key abandons the dictation; the pill stays while its device toast lasts,
    // then goes away.
    chordKey();
    QCoreApplication::processEvents();
    EXPECT_FALSE(subject.isListening());
    ASSERT_EQ(toastText(), u"Using Desk Mic"_s);
    EXPECT_TRUE(panelCalls.back());
    advance(2s);
    EXPECT_FALSE(panelCalls.back());
    EXPECT_FALSE(subject.panelPresented());

    // The next invocation reuses the same window.
    releaseFn();
    pressFn();
    ASSERT_TRUE(subject.isListening());
    advance(120ms);
    EXPECT_TRUE(panelCalls.back());
    EXPECT_EQ(panelsBuilt, 1);
}

}  // namespace
}  // namespace corvane::test
