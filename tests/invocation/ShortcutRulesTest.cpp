// Stored shortcuts under the shortcut screen's rules, read at start-up and again when settings arrive
// from the account: a chord the recorder cannot make and a chord an earlier action has both leave the
// action on its default, logged; a single key without modifiers stays allowed.
#include "invocation/CoordinatorFixture.h"
#include "invocation/ShortcutRules.h"
#include "invocation/ShortcutStore.h"

#include "foundation/Log.h"

namespace corvane::test {
namespace {

using Action = ShortcutAction;
namespace Rules = corvane::ShortcutRules;
using Reason = Rules::Refusal::Reason;

// Mac key codes.
constexpr std::int64_t escapeCode = 53;
constexpr std::int64_t tCode = 17;

const Shortcut sharedChord{{ModifierKey::RightControl}, 8};

struct Expected {
    Action action;
    Shortcut installed;
    std::optional<Reason> refused;
    std::optional<Action> usedBy = std::nullopt;
};

struct RuleCase {
    const char* name;
    std::vector<std::pair<Action, QByteArray>> stored;  // stored forms, as sync writes them
    std::vector<Expected> expected;
    const char* logged;  // a part of the one line logged, or "" for none
};

const std::vector<RuleCase> ruleCases{
    {"BareEscapeFallsBackToTheDefault",
     {{Action::CaptureArea, R"({"modifiers":[],"keyCode":53})"}},
     {{Action::CaptureArea, defaultShortcut(Action::CaptureArea), Reason::NotRecordable}},
     "shortcuts: the stored shortcut of captureArea (Esc) is not one the recorder makes; its default is used"},
    {"EscapeWithAModifierStaysAllowed",
     {{Action::Notetaker, R"({"modifiers":["leftControl"],"keyCode":53})"}},
     {{Action::Notetaker, Shortcut{{ModifierKey::LeftControl}, escapeCode}, std::nullopt}},
     ""},
    {"SingleLetterStaysAllowed",
     {{Action::Task, R"({"modifiers":[],"keyCode":17})"}},
     {{Action::Task, Shortcut{{}, tCode}, std::nullopt}},
     ""},
    {"AModifierKeyAsTheKeyFallsBack",
     {{Action::Idea, R"({"modifiers":[],"keyCode":56})"}},
     {{Action::Idea, defaultShortcut(Action::Idea), Reason::NotRecordable}},
     "stored shortcut of idea"},
    {"TwoActionsOnOneChordKeepTheEarlierOne",
     {{Action::CaptureArea, sharedChord.storedForm()}, {Action::Task, sharedChord.storedForm()}},
     {{Action::CaptureArea, sharedChord, std::nullopt},
      {Action::Task, defaultShortcut(Action::Task), Reason::Conflict, Action::CaptureArea}},
     "shortcuts: the stored shortcut of task (right Ctrl+"},
    {"AnotherActionsDefaultIsAConflict",
     {{Action::Task, defaultShortcut(Action::Idea).storedForm()}},
     {{Action::Idea, defaultShortcut(Action::Idea), std::nullopt},
      {Action::Task, defaultShortcut(Action::Task), Reason::Conflict, Action::Idea}},
     "is already idea's; its default is used"},
    // Idea took the task's default; the task's own chord is the area capture's: it has nothing left.
    {"ADefaultTakenTooLeavesNoShortcut",
     {{Action::Idea, defaultShortcut(Action::Task).storedForm()},
      {Action::Task, defaultShortcut(Action::CaptureArea).storedForm()}},
     {{Action::Idea, defaultShortcut(Action::Task), std::nullopt},
      {Action::Task, Shortcut{}, Reason::Conflict, Action::CaptureArea}},
     "it has none, its default being taken too"},
};

// Each case twice: stored before the coordinator starts, and arriving from the account while it runs.
class ShortcutRules : public CoordinatorFixture, public ::testing::WithParamInterface<std::tuple<RuleCase, bool>> {
protected:
    void SetUp() override
    {
        CoordinatorFixture::SetUp();
        Log::setSink([this](Log::Level, const QString& line) {
            if (line.startsWith(u"shortcuts: "_s))
                logged.append(line);
        });
    }
    void TearDown() override { Log::setSink({}); }

    void store(const RuleCase& testCase)
    {
        for (const auto& [action, bytes] : testCase.stored)
            defaults.set(ShortcutStore::key(action), bytes);
    }
    Shortcut inMonitor(Action action)
    {
        switch (action) {
        case Action::PushToTalk: return coordinator().hotkey().pushToTalk();
        case Action::HandsFree: return coordinator().hotkey().handsFree();
        default: return coordinator().hotkey().actions().at(action);
        }
    }

    QStringList logged;
};

TEST_P(ShortcutRules, StoredAndSyncedChords)
{
    const auto& [testCase, synced] = GetParam();
    int changes = 0;
    if (synced) {
        InvocationCoordinator& subject = started();
        QObject::connect(&subject, &InvocationCoordinator::shortcutsChanged, [&changes] { ++changes; });
        store(testCase);
        subject.reloadPreferences();
        EXPECT_GE(changes, 1);
    } else {
        store(testCase);
        started();
    }

        for (const Expected& expected : testCase.expected) {
        SCOPED_TRACE(rawValue(expected.action).toStdString());
        EXPECT_EQ(coordinator().shortcuts().at(expected.action), expected.installed);
        EXPECT_EQ(inMonitor(expected.action), expected.installed);
        const auto& refusals = coordinator().shortcutRefusals();
        const auto refusal = refusals.find(expected.action);
        ASSERT_EQ(refusal != refusals.end(), expected.refused.has_value());
        if (expected.refused) {
            EXPECT_EQ(refusal->second.reason, *expected.refused);
            EXPECT_EQ(refusal->second.usedBy, expected.usedBy);
            EXPECT_EQ(refusal->second.defaultTaken, expected.installed.isEmpty());
        }
    }
    EXPECT_EQ(coordinator().shortcutRefusals().size(),
              std::size_t(std::count_if(testCase.expected.begin(), testCase.expected.end(),
                                        [](const Expected& expected) { return expected.refused.has_value(); })));
    // The stored values stay: another computer of the account may be the one to change its mind.
    for (const auto& [action, bytes] : testCase.stored)
        EXPECT_EQ(defaults.data(ShortcutStore::key(action)), bytes);

    if (*testCase.logged == '\0') {
        EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    } else {
        ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged.front().contains(QString::fromUtf8(testCase.logged))) << logged.front().toStdString();
    }

    // Settings arriving again unchanged neither log nor signal again.
    logged.clear();
    changes = 0;
    QObject::connect(&coordinator(), &InvocationCoordinator::shortcutsChanged, [&changes] { ++changes; });
    coordinator().reloadPreferences();
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_EQ(changes, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortcutRules, ::testing::Combine(::testing::ValuesIn(ruleCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Synced" : "_Stored");
                         });

// Once the user gives the refused chord to a third action, the refused one's own value is settled to what
// it shows, so a later start and the account's other computers agree.
class ShortcutRulesUserChoice : public CoordinatorFixture {};

TEST_F(ShortcutRulesUserChoice, AChordGivenAwaySettlesTheActionRefusedForIt)
{
    defaults.set(ShortcutStore::key(Action::CaptureArea), sharedChord.storedForm());
    defaults.set(ShortcutStore::key(Action::Task), sharedChord.storedForm());
    InvocationCoordinator& subject = started();
    ASSERT_TRUE(subject.shortcutRefusals().contains(Action::Task));

    subject.setShortcut(Shortcut{{ModifierKey::RightOption}, 0}, Action::CaptureArea);
    ASSERT_TRUE(subject.shortcutRefusals().contains(Action::Task));  // not on this computer until the next read
    subject.setShortcut(sharedChord, Action::Notetaker);
    ASSERT_FALSE(subject.shortcutConflict());
    EXPECT_TRUE(subject.shortcutRefusals().empty());
    EXPECT_EQ(ShortcutStore::read(Action::Task, defaults), defaultShortcut(Action::Task));

    subject.reloadPreferences();
    EXPECT_TRUE(subject.shortcutRefusals().empty());
    EXPECT_EQ(subject.shortcuts().at(Action::Notetaker), sharedChord);
    EXPECT_EQ(subject.shortcuts().at(Action::Task), defaultShortcut(Action::Task));
}

}  // namespace
}  // namespace corvane::test
