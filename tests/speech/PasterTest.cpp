#include "speech/Paster.h"

#include "platform/FocusInspector.h"
#include "platform/PasterKeystroke.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

class ScriptedFocus final : public FocusInspector {
public:
    std::optional<bool> editable;
    std::optional<bool> focusedElementIsEditable() override { return editable; }
};

class CountingKeystroke final : public PasterKeystroke {
public:
    bool succeeds = true;
    int calls = 0;
    bool sendPaste() override
    {
        ++calls;
        return succeeds;
    }
};

TEST(Paster, PastesUnlessTheFocusIsKnownNotToTakeText)
{
    const struct {
        const char* name;
        std::optional<bool> editable;
        bool keysPosted;
        Paster::Result result;
        int keystrokes;
    } cases[] = {
        {"editable", true, true, Paster::Result::Pasted, 1},
        {"unknown focus pastes anyway", std::nullopt, true, Paster::Result::Pasted, 1},
        {"not editable", false, true, Paster::Result::Copied, 0},
        {"keys could not be posted", true, false, Paster::Result::Copied, 1},
        {"unknown focus and no keys", std::nullopt, false, Paster::Result::Copied, 1},
    };
    int row = 0;
    for (const auto& [name, editable, keysPosted, result, keystrokes] : cases) {
        SCOPED_TRACE(name);
        ScriptedFocus focus;
        focus.editable = editable;
        CountingKeystroke keystroke;
        keystroke.succeeds = keysPosted;
        QGuiApplication::clipboard()->setText(u"previous"_s);
        const QString text = u"dictated text %1: héllo"_s.arg(++row);
        EXPECT_EQ(Paster(keystroke, focus).deliver(text), result);
        EXPECT_EQ(keystroke.calls, keystrokes);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    }
    EXPECT_EQ(Paster::name(Paster::Result::Pasted), u"pasted"_s);
    EXPECT_EQ(Paster::name(Paster::Result::Copied), u"copied"_s);
}

TEST(Paster, KeystrokeWithoutAnXServerReportsFailure)
{
    ScriptedFocus focus;
    focus.editable = true;
    const std::unique_ptr<PasterKeystroke> keystroke = makePasterKeystroke(u":9731"_s);
    EXPECT_FALSE(keystroke->sendPaste());
    EXPECT_EQ(Paster(*keystroke, focus).deliver(u"only copied"_s), Paster::Result::Copied);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"only copied"_s);
}

}  // namespace
}  // namespace corvane
