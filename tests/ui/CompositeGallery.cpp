/*
 * Renders composed widgets to PNG files, one image for each scene in each appearance. The build
 * functions each fill the column of a Backdrop with one scene, helped by small factories for rows
 * and dates. The test at the end runs them all from a table: it builds the scene on a fresh
 * backdrop, shows it, lets the layout settle, renders and saves. It checks only that the image was
 * written and isn't plain background; whether the scene looks right has to be judged from the
 * images. Motion is a shared switch, turned off before the first scene and on again after the
 * last.
 */
#include "KitFixture.h"

#include "ui/BasicViews.h"
#include "ui/CorvaneField.h"
#include "ui/DemoVignettes.h"
#include "ui/DetailPage.h"
#include "ui/IntroCard.h"
#include "ui/ListPage.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"
#include "ui/Rows.h"
#include "ui/SelectionControls.h"
#include "ui/Theme.h"
#include "ui/UnderlineTabs.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Adding a widget to the layout makes the container its parent, so the widgets passed in belong to
// the row from then on. The container itself has no parent until the caller puts it into a layout.
// The stretch at the end takes the spare width and keeps the widgets together at the leading side.
QWidget* compositeRow(std::initializer_list<QWidget*> widgets, int spacing = 12)
{
    auto* container = new QWidget();
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return container;
}

// Builds a row with the same delete question and the same two icon buttons each time, so that the
// rows of a scene differ only in what the arguments say. Passing std::nullopt as the selection is
// different from RowSelection{false, false, {}}: the first row has no selection at all, the second
// has one that is off.
QWidget* sampleRow(std::optional<RowSelection> selection, bool pinned, RowText* text, bool hovered = false)
{
    auto* item = new ItemRow(selection, pinned, DeleteAction{u"Delete this idea?"_s, {}, {}}, {}, text,
                             {new RowIconButton(u"play.fill"_s, u"Play"_s, {}), new RowIconButton(u"checkmark"_s, u"Copy"_s, {})},
                             {});
    // No real pointer rests on a widget while it is rendered, so the hovered look has to be set by
    // hand.
    if (hovered)
        hover(item);
    return item;
}

// Gives a local time counted back from today. With fixed dates the rows would slip further into
// the past with each day, and groups meant as today and yesterday would no longer be that.
QDateTime at(int daysAgo, int hour, int minute)
{
    return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute));
}

// Shows a modal over a window with a sidebar and a list. The presenter is created on the list,
// while the modal centre and layer belong to the whole window, so the image shows how a modal
// asked for deep inside the page lies over the sidebar too.
void buildModal(Backdrop& backdrop)
{
    auto* window = new QWidget();
    window->setFixedSize(900, 540);
    auto* across = new QHBoxLayout(window);
    across->setContentsMargins(0, 0, 0, 0);
    auto* sidebar = new QWidget();
    sidebar->setFixedWidth(220);
    // A plain child widget doesn't paint its palette's window colour by itself; without this the
    // sidebar would show what lies behind it and the colour set below would have no effect.
    sidebar->setAutoFillBackground(true);
    QPalette sidebarColours = sidebar->palette();
    sidebarColours.setColor(QPalette::Window, QColor(70, 70, 80));
    sidebar->setPalette(sidebarColours);
    auto* list = new ListPage();
    list->addSection(new PageHeader(u"Tasks"_s, u"Search tasks"_s, new PrimaryAction(u"New task"_s, u"plus"_s, false, {})));
    for (int i = 0; i < 4; ++i)
        list->addSection(new RowText(u"Task %1"_s.arg(i + 1), std::nullopt, u"Something to do"_s, 1, std::nullopt, {}));
    across->addWidget(sidebar);
    across->addWidget(list, 1);
    auto* center = new ModalCenter(window);
    // Neither the centre nor the layer is added to the window's layout: they would otherwise take
    // a place beside the sidebar and the list instead of lying over them.
    new ModalLayer(center, window);
    backdrop.column()->addWidget(window);
    // The builder gets the function that closes the modal and hands it to both callbacks of
    // ModalActions, so confirming and cancelling do the same in this scene. The content is
    // returned without a parent.
    auto* presenter = new ModalPresenter(list, 460, [](const DismissModal& dismiss) {
        auto* content = new QWidget();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        column->addWidget(new ModalTitle(u"New task"_s));
        column->addWidget(new FieldLabel(u"Title"_s));
        auto* field = new CorvaneField();
        field->setText(u"Send the proposal"_s);
        column->addWidget(field);
        column->addWidget(new ModalActions(u"Add"_s, false, dismiss, dismiss));
        return content;
    });
    // The window is made visible first and the modal is presented in it afterwards. The test calls
    // show() again after building, which finds the backdrop already visible.
    backdrop.show();
    presenter->setPresented(true);
}

// Puts a partial selection, 3 of 10 with an extra action menu, above a full one, 10 of 10 without
// a menu. Below come the two kinds of confirmation, one for a deletion and one for a restart, and
// a selection box in both states.
void buildSelection(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(700);
    backdrop.column()->addWidget(new SelectionBar(3, 10, u"idea"_s, {}, u"Delete"_s,
                                                  ActionMenu{u"Move to"_s, {{u"Backlog"_s, {}}}}, {}));
    backdrop.column()->addWidget(new SelectionBar(10, 10, u"dictation"_s, {}, u"Delete"_s, std::nullopt, {}));
    auto* glass = new QWidget();
    auto* dark = new QHBoxLayout(glass);
    dark->setContentsMargins(0, 0, 0, 0);
    dark->addWidget(new ConfirmationCard(u"Delete this recording?"_s,
                                         u"The recording is deleted and can't be recovered."_s, u"Delete"_s, true, {}, {}));
    dark->addWidget(new ConfirmationCard(u"Restart the note?"_s, u"What was said so far is kept."_s, u"Restart"_s, false,
                                         {}, {}));
    dark->addStretch(1);
    backdrop.column()->addWidget(glass);
    auto* selected = new SelectionBox(true, {});
    auto* unselected = new SelectionBox(false, {});
    backdrop.column()->addWidget(compositeRow({selected, unselected}));
}

// One row for each state, in the order the label at the top names them. The first flag of
// RowSelection says that the row is selected, the second that the list is in selecting mode, so
// {false, true} is an unselected row while others are being chosen.
void buildRows(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(760);
    // Used by the last row, where it highlights both places with "tea". That row also has tags in
    // its title and its text, which must appear as typed and not as bold or italic.
    const SearchQuery query{u"tea"_s};
    backdrop.column()->addWidget(new SectionLabel(u"Rest, hovered, pinned, selecting (selected), selecting"_s));
    backdrop.column()->addWidget(sampleRow(RowSelection{false, false, {}}, false,
                                           new RowText(u"Morning notes"_s, u"New"_s, u"Plan the week and call the bank."_s, 2,
                                                       std::nullopt, u"09:12"_s)));
    backdrop.column()->addWidget(sampleRow(RowSelection{false, false, {}}, false,
                                           new RowText(u"Hovered row"_s, std::nullopt, u"The box and the actions show."_s, 2,
                                                       std::nullopt, u"09:40"_s),
                                           true));
    // Title and badge are both left out, so the text takes the main line. It is long enough to
    // need cutting after the third line. The compiler joins the adjacent literals into one UTF-16
    // string, although only the first has the u prefix and only the last the _s suffix.
    backdrop.column()->addWidget(sampleRow(std::nullopt, true,
                                           new RowText(std::nullopt, std::nullopt,
                                                       u"An untitled dictation shows its text as the main line, up to three lines, "
                                                       "in the row-title size at regular weight with a little line spacing, and "
                                                       "anything longer is cut with an ellipsis at the end of the third line so "
                                                       "the row never grows beyond it however long the dictation is."_s,
                                                       3, std::nullopt, u"10:02 · 2 min 5 s"_s)));
    backdrop.column()->addWidget(sampleRow(RowSelection{true, true, {}}, false,
                                           new RowText(u"Selected while selecting"_s, std::nullopt, u"Accent tint."_s, 2,
                                                       std::nullopt, u"11:30"_s)));
    backdrop.column()->addWidget(sampleRow(RowSelection{false, true, {}}, false,
                                           new RowText(u"<b>Markup</b> stays text"_s, std::nullopt, {}, 2,
                                                       query.highlighted(u"Green tea at noon, <i>then</i> more tea"_s),
                                                       u"12:00"_s)));
}

// Fills a whole page in the order a user sees it: header, intro card, selection bar, then rows
// grouped by day. The fixed size keeps the image the same size from run to run.
void buildListPage(Backdrop& backdrop)
{
    auto* page = new ListPage();
    page->setFixedSize(1300, 760);
    page->addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, new PrimaryAction(u"New idea"_s, u"plus"_s, false, {})));
    page->addSection(new IntroCard(u"Catch ideas by voice"_s, new IdeaDemo(),
                                   new ShortcutSentence(u"Hold"_s, {u"Alt"_s, u"Shift"_s, u"I"_s}, u"and say what you thought of."_s)));
    page->addSection(new SelectionBar(1, 6, u"idea"_s, {}, u"Delete"_s, std::nullopt, {}));
    // Six times on three days, newest first, two to a day. The count goes with the 6 given to the
    // selection bar above; change both together.
    const QList<QDateTime> dates = {at(0, 9, 5), at(0, 8, 30), at(1, 17, 45), at(1, 12, 10), at(4, 10, 0), at(4, 9, 0)};
    page->addSection(new DayGroups(dates, [](qsizetype index) -> QWidget* {
        // Only index 1 is selected, which matches the 1 in the selection bar. The row is built
        // from its index alone, so each one shows "09:05" whatever its date is.
        return sampleRow(RowSelection{index == 1, true, {}}, false,
                         new RowText(u"Idea %1"_s.arg(index + 1), index == 0 ? std::optional(u"New"_s) : std::nullopt,
                                     u"A thought worth keeping, said out loud and written down."_s, 2, std::nullopt,
                                     u"09:05"_s));
    }));
    backdrop.column()->addWidget(page);
}

// Two pages without rows, for different reasons: in the first nothing has been recorded yet, so
// the intro card and the empty state appear; in the second a search for "tea" finds nothing. Only
// the first page is constructed with true.
void buildEmptyAndNoMatches(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(1000);
    auto* empty = new ListPage(true);
    empty->setFixedSize(1000, 460);
    empty->addSection(new PageHeader(u"Dictations"_s, u"Search dictations"_s,
                                     new PrimaryAction(u"Stop"_s, u"mic.fill"_s, true, {})));
    empty->addSection(new IntroCard(u"Dictate anywhere"_s, new DictationDemo(),
                                    introMessage(u"Hold the shortcut and speak; the text is typed where the cursor is."_s)));
    empty->addSection(new EmptyState(u"magnifyingglass"_s, u"No dictations yet"_s, u"What you dictate is kept here."_s));
    backdrop.column()->addWidget(empty);
    auto* none = new ListPage();
    none->setFixedSize(1000, 200);
    none->addSection(new PageHeader(u"Ideas"_s, u"Search ideas"_s, new PrimaryAction(u"New idea"_s, u"plus"_s, false, {})));
    none->addSection(new NoMatches(u"ideas"_s, u"tea"_s));
    backdrop.column()->addWidget(none);
}

// Covers the three kinds of title: editable, here with an empty text so that the placeholder
// "Untitled idea" is what there is to show, fixed, and none. The pages also differ in which of the
// three menu callbacks are set, and only the first has a body widget; the others pass nullptr.
void buildDetail(Backdrop& backdrop)
{
    auto* editable = new DetailPage(u"Back to ideas"_s, DetailTitle::editable(QString(), u"Untitled idea"_s),
                                    u"14 Dec at 09:05 · 1 min 12 s"_s, DeleteAction{}, {{}, {}, [] {}},
                                    {new ToolbarIconButton(u"play.fill"_s, u"Play"_s, {})}, {}, new QPlainTextEdit(u"The idea's text."_s));
    editable->setFixedSize(900, 260);
    auto* fixed = new DetailPage(u"Back to tasks"_s, DetailTitle::fixed(u"Send the proposal"_s), u"Doing · due Friday"_s,
                                 std::nullopt, {{}, [] {}, [] {}}, {}, {}, nullptr);
    fixed->setFixedSize(900, 170);
    auto* none = new DetailPage(u"Back to dictations"_s, DetailTitle::none(), u"14 Dec at 10:02 · 2 min 5 s"_s,
                                std::nullopt, {{}, [] {}, {}}, {}, {}, nullptr);
    none->setFixedSize(900, 170);
    // Sets the hovered look on the menu of the last page alone, so the image shows it beside the
    // resting menus of the two pages above.
    hover(none->menu());
    backdrop.column()->addWidget(editable);
    backdrop.column()->addWidget(fixed);
    backdrop.column()->addWidget(none);
}

// The second tab strip is given "none" as its selection, which is not among its titles, to show a
// strip without a selected tab. The last two lines show the modal actions with their flag off and
// on.
void buildTabs(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(520);
    backdrop.column()->addWidget(new UnderlineTabs({u"Summary"_s, u"Transcript"_s, u"Chapters"_s}, u"Transcript"_s, {}));
    backdrop.column()->addWidget(new UnderlineTabs({u"Summary"_s, u"Transcript"_s}, u"none"_s, {}));
    backdrop.column()->addWidget(new ModalTitle(u"Edit word"_s));
    backdrop.column()->addWidget(new ModalActions(u"Save"_s, false, {}, {}));
    backdrop.column()->addWidget(new ModalActions(u"Save"_s, true, {}, {}));
}

void buildIntroCards(Backdrop& backdrop)
{
    backdrop.setMinimumWidth(900);
    // The table holds functions, not widgets, so a demo is created only when its card is built.
    // Each lambda returns its own widget type; std::function brings them to a common one.
    const std::pair<QString, std::function<QWidget*()>> vignettes[] = {
        {u"Dictations"_s, [] { return new DictationDemo(); }},   {u"Meeting notes"_s, [] { return new NotetakerDemo(); }},
        {u"Ideas"_s, [] { return new IdeaDemo(); }},             {u"Tasks"_s, [] { return new TaskDemo(); }},
        {u"Screenshots"_s, [] { return new ScreenshotDemo(); }}, {u"Recordings"_s, [] { return new RecordingDemo(); }},
        {u"Requests"_s, [] { return new RequestDemo(); }},       {u"Dictionary"_s, [] { return new DictionaryDemo(); }},
    };
    bool sentence = true;
    for (const auto& [title, make] : vignettes) {
        // Cards alternate between the two kinds of message, starting with the shortcut sentence,
        // so the eight cards show each kind four times. The long message is one sentence repeated
        // four times to force wrapping.
        QWidget* message = sentence ? static_cast<QWidget*>(new ShortcutSentence(u"Press"_s, {u"Ctrl"_s, u"Alt"_s, u"D"_s}, u"to start."_s))
                                    : introMessage(QString(u"A long message wraps onto as many lines as it needs. "_s).repeated(4));
        backdrop.column()->addWidget(new IntroCard(title, make(), message));
        sentence = !sentence;
    }
}

}  // namespace

TEST(RenderGallery, EveryCompositeInBothAppearances)
{
    // With animations running, an image could catch a widget halfway through a transition and
    // differ from one run to the next.
    Motion::setEnabled(false);
    // The folder is fixed when the test is compiled. mkpath also succeeds if the folder already
    // exists, so images of an earlier run are overwritten under the same names.
    const QDir folder(QStringLiteral(CORVANE_UI_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    const std::pair<QString, std::function<void(Backdrop&)>> galleries[] = {
        {u"modal"_s, buildModal},         {u"selection"_s, buildSelection},
        {u"rows"_s, buildRows},           {u"list-page"_s, buildListPage},
        {u"list-empty"_s, buildEmptyAndNoMatches}, {u"detail-page"_s, buildDetail},
        {u"tabs-and-modal-parts"_s, buildTabs},    {u"intro-cards"_s, buildIntroCards},
    };
    for (const auto& [name, build] : galleries) {
        // Eight scenes in two appearances give sixteen images, with names such as "rows-dark.png".
        // The background colour is kept at hand because the check below compares the pixels with
        // it.
        for (const auto& [appearance, suffix, background] :
             {std::tuple{Appearance::Light, u"light"_s, QColor(236, 236, 238)},
              std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
            SCOPED_TRACE((name + u'-' + suffix).toStdString());
            // A new backdrop for each image, so no widget or state carries over from one
            // appearance to the other.
            Backdrop backdrop(appearance, background);
            build(backdrop);
            backdrop.show();
            // Nested scroll areas settle their sizes over a few rounds of layout requests.
            for (int round = 0; round < 5; ++round)
                QCoreApplication::processEvents();
            const QImage image = backdrop.render();
            const QString path = folder.filePath(name + u'-' + suffix + u".png"_s);
            ASSERT_TRUE(image.save(path));
            bool drawn = false;
            // Looks at every second pixel of every second line, a quarter of the image, and stops
            // at the first one that differs from the background.
            for (int y = 0; y < image.height() && !drawn; y += 2)
                for (int x = 0; x < image.width() && !drawn; x += 2)
                    drawn = image.pixelColor(x, y) != background;
            // The image is saved before this check and the check doesn't end the test, so an empty
            // scene still leaves its file to look at and the remaining scenes are still rendered.
            EXPECT_TRUE(drawn);
        }
    }
    Motion::setEnabled(true);
}
