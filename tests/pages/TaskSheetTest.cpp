/*
 * Drives the new-task form with keys and direct calls and checks what reaches its two callbacks,
 * one for saving and one for closing. The fixture shows a real, active sheet and records each
 * call, so a test can tell "added and closed" from "added and still open". Title and details are
 * handed over as typed; trimming affects only the blank check and the wording of the note. The
 * last test places the form in a modal and saves a picture for each appearance.
 */
#include "pages/TaskRow.h"
#include "pages/TaskSheet.h"

#include "ui/BasicViews.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// One call of the save callback. The defaulted comparison lets a test compare whole lists, which
// checks the number of calls along with their contents.
struct Saved {
    QString title;
    QString details;
    TaskStatus status;
    friend bool operator==(const Saved&, const Saved&) = default;
};

class NewTaskSheetTest : public ::testing::Test {
protected:
    // The callbacks write to the list and the counter, which are declared before the sheet and so
    // exist for as long as it does.
    NewTaskSheetTest()
        : sheet([this](const QString& t, const QString& d, TaskStatus s) { saved.append({t, d, s}); },
                DismissModal{[this] { ++dismissed; }})
    {
        Motion::setEnabled(false);
        sheet.resize(460, 360);
        sheet.show();
        // Qt reports a focus widget only for an active window, so the focus checks and key presses
        // depend on this.
        QApplication::setActiveWindow(&sheet);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&sheet));
    }
    ~NewTaskSheetTest() override { Motion::setEnabled(true); }

    QList<Saved> saved;
    // A count rather than a flag, so that closing twice would show.
    int dismissed = 0;
    NewTaskSheet sheet;
};

}  // namespace

TEST_F(NewTaskSheetTest, ABlankFormCannotBeAdded)
{
    EXPECT_EQ(QApplication::focusWidget(), sheet.titleField());
    // Spaces, tabs and newlines count as blank in both fields, so neither one makes the form ready
    // to add.
    sheet.titleField()->setText(u"  \t "_s);
    sheet.detailsEditor()->setPlainText(u"\n \n"_s);
    EXPECT_TRUE(sheet.isEmpty());
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_FALSE(sheet.addAnotherButton()->isEnabled());
    // Keys could get past the disabled buttons, so Return and Ctrl+Return are both tried on the
    // blank form.
    QTest::keyClick(sheet.titleField(), Qt::Key_Return);
    QTest::keyClick(sheet.titleField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_EQ(dismissed, 0);
    // Escape closes the form even though it cannot be added, and saves nothing.
    QTest::keyClick(sheet.titleField(), Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(saved.isEmpty());
}

// A line edit cuts its text at 32,767 characters without a word; a pasted title is kept whole.
TEST_F(NewTaskSheetTest, AVeryLongTitleIsKeptWhole)
{
    const QString title(100000, u'x');
    // Inserted as a paste would be, and about three times as long as the limit named above.
    sheet.titleField()->insert(title);
    QTest::keyClick(sheet.titleField(), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().title.size(), title.size());
}

TEST_F(NewTaskSheetTest, AddAnotherKeepsTheStatusAndNamesWhatWasAdded)
{
    // Set once, before the loop, so the second pass also proves that adding a task did not reset
    // it.
    sheet.setStatus(TaskStatus::Doing);
    // The note trims the title and falls back to "New task" when there is none, while the saved
    // title keeps its spaces: "  Book the venue " is stored as typed but named without them.
    // Details alone are enough to add a task.
    const struct {
        QString title;
        QString details;
        QString note;
    } cases[] = {
        {u""_s, u"call Ana about the offer"_s, u"Added \u201CNew task\u201D"_s},
        {u"  Book the venue "_s, u""_s, u"Added \u201CBook the venue\u201D"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        saved.clear();
        sheet.titleField()->setText(c.title);
        sheet.detailsEditor()->setPlainText(c.details);
        // Starts from the details, so the later focus check proves that adding moved the focus
        // back to the title.
        sheet.detailsEditor()->setFocus();
        QTest::keyClick(sheet.detailsEditor(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(saved, (QList<Saved>{{c.title, c.details, TaskStatus::Doing}}));
        EXPECT_TRUE(sheet.note()->isVisible());
        EXPECT_EQ(sheet.note()->text(), c.note);
        EXPECT_TRUE(sheet.titleField()->text().isEmpty());
        EXPECT_TRUE(sheet.detailsEditor()->toPlainText().isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), sheet.titleField());
        EXPECT_EQ(sheet.status(), TaskStatus::Doing);
        // The form stays open after adding another, ready for the next task.
        EXPECT_EQ(dismissed, 0);
    }
    // Return in the title adds and closes.
    saved.clear();
    sheet.titleField()->setText(u"Ship"_s);
    QTest::keyClick(sheet.titleField(), Qt::Key_Return);
    // The status chosen at the start still holds for this third task, though the fields were
    // emptied twice.
    EXPECT_EQ(saved, (QList<Saved>{{u"Ship"_s, u""_s, TaskStatus::Doing}}));
    EXPECT_EQ(dismissed, 1);
}

TEST(NewTaskSheetRender, InAModalInBothAppearances)
{
    Motion::setEnabled(false);
    const QDir renders(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(renders.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(236, 236, 238)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        QWidget window;
        setAppearance(&window, appearance);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(900, 560);
        auto* center = new ModalCenter(&window);
        // The window is its parent and will delete it, so no pointer is kept.
        new ModalLayer(center, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* sheet = new NewTaskSheet([](const QString&, const QString&, TaskStatus) {}, {});
        center->present(QUuid::createUuid(), 460, sheet, {});
        sheet->detailsEditor()->setPlainText(u"Venue, agenda and the travel budget"_s);
        sheet->setStatus(TaskStatus::Doing);
        sheet->titleField()->setText(u"Plan the offsite"_s);
        // One task is added before the second title is set, so the picture shows the form as it
        // stands between two tasks.
        sheet->add(true);
        sheet->titleField()->setText(u"Book the venue"_s);
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().toImage().save(renders.filePath(u"task-sheet-"_s + suffix + u".png"_s)));
    }
    Motion::setEnabled(true);
}
