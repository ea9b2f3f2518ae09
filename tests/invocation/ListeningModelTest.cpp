/*
 * Checks the observable state behind the pill: which values each setter keeps and which change
 * signals it sends. Ordinary properties notify only when the stored value really changes, actions
 * notify on every set, and hit regions never notify. A helper spies on all signals the model
 * declares, so tests compare the full set of emissions and notice unexpected ones. Its counts are
 * emptied by each take, which has to be called between steps to keep them apart.
 */
#include "invocation/ListeningModel.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// Counts every signal of the model by name, so a test sees both what fired and what stayed silent.
class Signals {
public:
    // Counting starts at construction, so a test creates this after any setup whose signals should
    // not be counted.
    explicit Signals(ListeningModel& model)
    {
        const QMetaObject* meta = model.metaObject();
        // Starting at methodOffset skips the methods inherited from QObject. The signals are read
        // from the meta-object, so one added to the model is watched without a change here.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                m_spies.emplace(QString::fromLatin1(method.name()), std::make_unique<QSignalSpy>(&model, method));
        }
    }

    // name → count of every signal that fired since the last call
    std::map<QString, int> take()
    {
        // Silent signals are left out, so an empty map means that nothing fired. Clearing each spy
        // makes the next call report only later emissions.
        std::map<QString, int> fired;
        for (auto& [name, spy] : m_spies) {
            if (!spy->isEmpty())
                fired[name] = static_cast<int>(spy->count());
            spy->clear();
        }
        return fired;
    }

private:
    // Held by pointer because a QSignalSpy can be neither copied nor moved.
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

TEST(ListeningModel, StartsIdleSilentAndUnplaced)
{
    const ListeningModel model;
    EXPECT_EQ(model.state(), PillState::idle());
    EXPECT_FALSE(model.micActive());
    EXPECT_EQ(model.level(), 0.0f);
    EXPECT_EQ(model.toast(), std::nullopt);
    EXPECT_EQ(model.startedAt(), std::nullopt);
    EXPECT_FALSE(model.isDragging());
    EXPECT_FALSE(model.toastBelow());
    // isinf also accepts minus infinity, so the sign is tested separately: an unplaced pill has
    // unlimited room on both sides.
    EXPECT_TRUE(std::isinf(model.room().left) && model.room().left > 0);
    EXPECT_TRUE(std::isinf(model.room().right) && model.room().right > 0);
    EXPECT_TRUE(model.hitRects().isEmpty());
    // The buttons work before the coordinator sets them, and do nothing.
    ASSERT_TRUE(model.onCancel());
    ASSERT_TRUE(model.onConfirm());
    ASSERT_TRUE(model.onToastAction());
    model.onCancel()();
    model.onConfirm()();
    model.onToastAction()();
}

TEST(PillState, ComparesByCaseAndTheHandsFreeFlag)
{
    const PillState states[] = {PillState::idle(), PillState::processing(), PillState::listening(false),
                                PillState::listening(true)};
    // Compares each state with each, in both orders. The two listening states differ only in the
    // hands-free flag, yet must be unequal, or switching between them would notify nobody.
    for (std::size_t i = 0; i < std::size(states); ++i) {
        for (std::size_t j = 0; j < std::size(states); ++j)
            EXPECT_EQ(states[i] == states[j], i == j) << i << " vs " << j;
    }
    EXPECT_EQ(PillState(), PillState::idle());
    EXPECT_TRUE(PillState::listening(true).isHandsFree());
    EXPECT_FALSE(PillState::processing().isHandsFree());
    EXPECT_TRUE(PillState::listening(false).isListening());
    EXPECT_FALSE(PillState::idle().isListening());
}

TEST(ListeningModel, AnEqualValueNotifiesNothingAnotherNotifiesOnce)
{
    // Built once and captured by reference, because every toast built from text gets a new id.
    // Building it inside the lambda would make the repeated set look like a change.
    const PillToast toast(u"Dictation cancelled"_s, u"Undo"_s, 4.0);
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    // The first value in a row must differ from the model's starting value, or the first set would
    // be silent. The second may return to it, as false does for the flags.
    const struct {
        const char* name;
        const char* signal;
        std::function<void(ListeningModel&)> first;
        std::function<void(ListeningModel&)> different;
        std::function<bool(const ListeningModel&)> holdsDifferent;
    } rows[] = {
        {"state", "stateChanged", [](auto& m) { m.setState(PillState::listening(false)); },
         [](auto& m) { m.setState(PillState::listening(true)); },
         [](const auto& m) { return m.state() == PillState::listening(true); }},
        {"micActive", "micActiveChanged", [](auto& m) { m.setMicActive(true); },
         [](auto& m) { m.setMicActive(false); }, [](const auto& m) { return !m.micActive(); }},
        {"level", "levelChanged", [](auto& m) { m.setLevel(0.25f); }, [](auto& m) { m.setLevel(0.5f); },
         [](const auto& m) { return m.level() == 0.5f; }},
        {"toast", "toastChanged", [&](auto& m) { m.setToast(toast); }, [](auto& m) { m.setToast(std::nullopt); },
         [](const auto& m) { return !m.toast(); }},
        {"startedAt", "startedAtChanged", [&](auto& m) { m.setStartedAt(start); },
         [&](auto& m) { m.setStartedAt(start.addSecs(1)); },
         [&](const auto& m) { return m.startedAt() == start.addSecs(1); }},
        {"isDragging", "isDraggingChanged", [](auto& m) { m.setDragging(true); },
         [](auto& m) { m.setDragging(false); }, [](const auto& m) { return !m.isDragging(); }},
        {"toastBelow", "toastBelowChanged", [](auto& m) { m.setToastBelow(true); },
         [](auto& m) { m.setToastBelow(false); }, [](const auto& m) { return !m.toastBelow(); }},
        {"room", "roomChanged", [](auto& m) { m.setRoom({100, 200}); }, [](auto& m) { m.setRoom({100, 201}); },
         [](const auto& m) { return m.room() == PillRoom{100, 201}; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ListeningModel model;
        Signals fired(model);
        row.first(model);
        // The entire map is compared, so a setter that also fires the signal of another property
        // fails here.
        EXPECT_EQ(fired.take(), (std::map<QString, int>{{QString::fromLatin1(row.signal), 1}}));
        row.first(model);
        EXPECT_TRUE(fired.take().empty());
        row.different(model);
        EXPECT_EQ(fired.take(), (std::map<QString, int>{{QString::fromLatin1(row.signal), 1}}));
        EXPECT_TRUE(row.holdsDifferent(model));
    }
}

TEST(ListeningModel, AToastWithTheSameTextIsANewToast)
{
    ListeningModel model;
    const PillToast first(u"Didn't catch that"_s);
    model.setToast(first);
    Signals fired(model);

    // A copy keeps the id, so it is the same toast. The one built from the same text below gets
    // its own id, which lets a repeated message count as new.
    const PillToast copy = first;
    model.setToast(copy);  // all four fields equal: nothing to animate
    EXPECT_TRUE(fired.take().empty());

    const PillToast again(u"Didn't catch that"_s);
    EXPECT_NE(again.id, first.id);
    model.setToast(again);
    EXPECT_EQ(fired.take(), (std::map<QString, int>{{u"toastChanged"_s, 1}}));
    EXPECT_EQ(model.toast()->id, again.id);

    // Any one field differing makes a different toast.
    PillToast withButton = again;
    // The id is carried over from the copied toast, so the title alone makes the difference here,
    // and the countdown alone in the next step. That gives the two signals expected below.
    withButton.actionTitle = u"Undo"_s;
    model.setToast(withButton);
    PillToast withRing = withButton;
    withRing.countdown = 4.0;
    model.setToast(withRing);
    EXPECT_EQ(fired.take(), (std::map<QString, int>{{u"toastChanged"_s, 2}}));
}

TEST(ListeningModel, LevelStaysWithinSilenceAndLoud)
{
    // Values outside 0 to 1 move to the nearer end, so 1.7 is kept as 1. NaN needs a rule of its
    // own because each ordered comparison with it is false and a plain clamp would let it through;
    // it counts as silence.
    const struct {
        float reported;
        float kept;
    } rows[] = {
        {0.4f, 0.4f},
        {1.0f, 1.0f},
        {1.7f, 1.0f},
        {-0.2f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const auto& [reported, kept] : rows) {
        SCOPED_TRACE(reported);
        ListeningModel model;
        // The level starts at 0, so without this step a setter that merely ignored NaN or negative
        // input would appear to pass.
        model.setLevel(0.5f);
        model.setLevel(reported);
        EXPECT_EQ(model.level(), kept);
    }

    ListeningModel model;
    Signals fired(model);
    // The input must be limited before it is compared with the stored level. Raw, -1 differs from
    // 0 and NaN differs from everything, but both become 0 and so change nothing.
    model.setLevel(std::numeric_limits<float>::quiet_NaN());  // silence already: nothing changes
    model.setLevel(-1.0f);
    EXPECT_TRUE(fired.take().empty());
}

TEST(ListeningModel, ResetDropsOnlyTheLevelAndTheMicrophoneFlag)
{
    ListeningModel model;
    int cancels = 0;
    const PillToast toast(u"Using Desk mic"_s);
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    const QList<PillHitRect> rects{{PillHitRect::Kind::Surface, QRectF(10, 10, 248, 44)}};
    // Every property is moved away from its starting value first, so one that reset clears by
    // mistake shows up in the checks below.
    model.setState(PillState::listening(true));
    model.setMicActive(true);
    model.setLevel(0.8f);
    model.setToast(toast);
    model.setStartedAt(start);
    model.setOnCancel([&cancels] { ++cancels; });
    model.setDragging(true);
    model.setToastBelow(true);
    model.setRoom({50, 60});
    model.setHitRects(rects);
    Signals fired(model);

    model.reset();
    // One signal each for 0.8 to 0 and true to false; nothing else may fire.
    EXPECT_EQ(fired.take(), (std::map<QString, int>{{u"levelChanged"_s, 1}, {u"micActiveChanged"_s, 1}}));
    EXPECT_EQ(model.level(), 0.0f);
    EXPECT_FALSE(model.micActive());
    EXPECT_EQ(model.state(), PillState::listening(true));
    EXPECT_EQ(model.toast(), toast);
    EXPECT_EQ(model.startedAt(), start);
    EXPECT_TRUE(model.isDragging());
    EXPECT_TRUE(model.toastBelow());
    EXPECT_EQ(model.room(), (PillRoom{50, 60}));
    EXPECT_EQ(model.hitRects(), rects);
    // Running the action shows that reset kept the callback itself, not just the plain values.
    model.onCancel()();
    EXPECT_EQ(cancels, 1);

    model.reset();  // already silent: a second reset repaints nothing
    EXPECT_TRUE(fired.take().empty());
}

TEST(ListeningModel, ActionsRunWhatWasSetAndEverySetNotifies)
{
    ListeningModel model;
    std::vector<QString> ran;
    Signals fired(model);
    // std::function objects cannot be compared with each other, so a setter cannot tell an equal
    // action from a new one and notifies each time.
    model.setOnCancel([&] { ran.push_back(u"cancel"_s); });
    model.setOnConfirm([&] { ran.push_back(u"confirm"_s); });
    model.setOnToastAction([&] { ran.push_back(u"undo"_s); });
    // Replaces the earlier toast action rather than adding to it: two signals are sent, but only
    // "undo again" runs.
    model.setOnToastAction([&] { ran.push_back(u"undo again"_s); });
    EXPECT_EQ(fired.take(), (std::map<QString, int>{
                                {u"onCancelChanged"_s, 1}, {u"onConfirmChanged"_s, 1}, {u"onToastActionChanged"_s, 2}}));

    model.onToastAction()();
    model.onConfirm()();
    model.onCancel()();
    EXPECT_EQ(ran, (std::vector<QString>{u"undo again"_s, u"confirm"_s, u"cancel"_s}));

    model.setOnCancel({});  // an empty action falls back to doing nothing rather than throwing
    ASSERT_TRUE(model.onCancel());
    model.onCancel()();
    // Still 3: the earlier cancel action is gone, so calling the replacement adds no fourth entry.
    EXPECT_EQ(ran.size(), 3u);
}

TEST(ListeningModel, HitRegionsAreKeptAsPublishedWithoutNotifying)
{
    ListeningModel model;
    Signals fired(model);
    // A toast's button inside the toast's glass: both regions stay, in drawing order.
    const QList<PillHitRect> rects{
        {PillHitRect::Kind::Surface, QRectF(136, 88, 248, 44)},
        {PillHitRect::Kind::Surface, QRectF(120, 30, 280, 44)},
        {PillHitRect::Kind::Control, QRectF(330, 36, 60, 32)},
    };
    // The control spans x 330 to 390 and y 36 to 68, wholly inside the second surface at 120 to
    // 400 by 30 to 74. The overlap must not be merged, and the order must survive.
    model.setHitRects(rects);
    EXPECT_EQ(model.hitRects(), rects);
    // Each call replaces the whole list, so an empty one removes all regions.
    model.setHitRects({});
    EXPECT_TRUE(model.hitRects().isEmpty());
    // Neither publishing nor clearing sends a signal, so a reader has to ask hitRects for the
    // current regions when it needs them.
    EXPECT_TRUE(fired.take().empty());
}

}  // namespace
}  // namespace corvane
