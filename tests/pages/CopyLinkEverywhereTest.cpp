// One way to copy a link: a media row, a note's row, a note's page, a request fold and the request form
// all copy through CopyLink, so each outcome (copied, failed, no answer by the deadline, superseded by
// the user's own copy, a late link kept for the next click, a late failure) reads the same in each, in
// its one wording. The rows are rendered in each state, in both appearances, for a person to look at.
#include "RequestsFixture.h"

#include "../ui/KitFixture.h"
#include "backend/LinkCopy.h"
#include "notetaker/MeetingStore.h"
#include "pages/MeetingDetailView.h"
#include "pages/MeetingRow.h"
#include "pages/RequestSheet.h"
#include "pages/CopyLinkControl.h"
#include "ui/CorvaneButton.h"
#include "ui/CorvaneField.h"
#include "ui/DetailPage.h"
#include "ui/LinkNote.h"
#include "ui/ModalActions.h"
#include "ui/Rows.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace corvane::test {
namespace {

// How the account answers the copy of one case.
enum class LinkAnswer {
    AtOnce,
    Fails,
    Never,          // nothing by the deadline
    LateLink,       // the link, after the deadline
    LateFailure,    // an error, after the deadline
    AfterUserCopy,  // the link, once the user copied something else
};

// Served by the account and compared with the clipboard, so both sides of each check use the same
// value.
const QUrl madeLink(u"https://share.example/s/Zk3pQ"_s);

// Expected results are read right after drive() returns, before the clock moves on to clear them.
// An empty note or help means the place shows no note at all.
struct Case {
    const char* name;
    LinkAnswer answer;
    LinkState state;
    QString note;     // beside the button
    QString help;     // the note's tooltip
    bool copied;      // the link is on the clipboard
};

// Three cases need the deadline to pass first, and they end in different states: with no answer
// the place stays TimedOut, a late link turns it Ready, a late error turns it Failed with the same
// words as an immediate error.
const Case cases[] = {
    {"copied", LinkAnswer::AtOnce, LinkState::Copied, {}, {}, true},
    {"failed", LinkAnswer::Fails, LinkState::Failed, u"Couldn't create the link"_s,
     u"Couldn't create the link. Check your connection and try again."_s, false},
    {"no answer by the deadline", LinkAnswer::Never, LinkState::TimedOut, u"No answer yet"_s,
     u"No answer from your account yet. Try again in a moment: you'll get the same link, not a second one."_s, false},
    {"superseded by the user's own copy", LinkAnswer::AfterUserCopy, LinkState::Superseded, u"Link not copied"_s,
     u"Link not copied: you copied something else meanwhile. Copy it again to use it."_s, false},
    {"late answer adopted", LinkAnswer::LateLink, LinkState::Ready, u"Link ready"_s,
     u"The link came after the wait and was not copied. Copy it again to use it."_s, false},
    {"late failure", LinkAnswer::LateFailure, LinkState::Failed, u"Couldn't create the link"_s,
     u"Couldn't create the link. Check your connection and try again."_s, false},
};

// One place with a copy-link button, made on a backdrop: how to press it and read what it shows.
struct Place {
    // Owned by the backdrop it was made on. The functions below capture the same raw pointer, so a
    // Place must not be used once its backdrop is gone.
    QWidget* widget = nullptr;
    std::function<void()> press;
    std::function<LinkState()> state;
    // Gives null while there is nothing to say, so callers test it before reading the text.
    std::function<LinkNote*()> note;
    std::function<QString()> symbol;
    std::function<QString()> help;
};

// Holds one saved note and one screenshot for the whole test. The rows and pages are made afresh
// on each backdrop, while the stores and the request counter carry over from case to case.
class CopyLinkEverywhere : public RequestsFixture {
protected:
    void SetUp() override
    {
        RequestsFixture::SetUp();
        openLibraries();
        MeetingStore::Services services{sync, defaults, &clock, nullptr, {}, {}, {}};
        // The callback captures this fixture, which is why TearDown drops the store before the
        // base is torn down.
        services.link = [this](SyncKind kind, QString id) { return sync.link(kind, std::move(id)); };
        notes = std::make_unique<MeetingStore>(services, root.path() + u"/Meetings"_s);
        MeetingStore::Record note = notes->newRecord(u"Weekly sync"_s, std::nullopt, std::nullopt);
        // End and duration agree (600 seconds each), so the record describes a finished meeting of
        // ten minutes.
        note.endedAt = note.startedAt.addSecs(600);
        note.duration = 600;
        notes->save(note);
        noteID = note.id;
        // The file has to exist before it is added, and the result is dereferenced unchecked, so a
        // failed add would break the set-up here.
        shot = *screenshots->add(makeFile(root.path() + u"/Shots/Screenshot 1.png"_s), false);
    }
    void TearDown() override
    {
        // The Never case leaves its answer held. Letting it go and settling first means it arrives
        // while the store still exists.
        sync.releaseLinks();
        settle();
        notes.reset();
        RequestsFixture::TearDown();
    }

public:
    // Each makes its place on `on`.
    Place mediaRow(QWidget* on)
    {
        auto* row = new MediaRow(shot, *screenshots, MediaRowServices{clock, {}, {}}, MediaRowSetup{}, on);
        return {row, [row] { row->linkButton()->click(); }, [row] { return row->linkState(); },
                [row] { return row->linkNote(); }, [row] { return row->linkButton()->symbol(); },
                [row] { return row->linkButton()->toolTip(); }};
    }
    Place meetingRow(QWidget* on)
    {
        auto* row = new MeetingRow(*notes, clock, *notes->record(noteID), MeetingRow::Setup{}, on);
        return {row, [row] { row->linkButton()->click(); }, [row] { return row->linkState(); },
                [row] { return row->linkNote(); }, [row] { return row->linkButton()->symbol(); },
                [row] { return row->linkButton()->toolTip(); }};
    }
    Place meetingPage(QWidget* on)
    {
        auto* page = new MeetingDetailView(*notes, noteID, {noteID}, SearchQuery{}, {clock, {}, {}}, {}, {}, on);
        // A fixed size keeps the page within the 800 pixel backdrop and the rendered images the
        // same size from run to run.
        page->setFixedSize(760, 220);
        return {page, [page] { page->linkButton()->click(); }, [page] { return page->linkState(); },
                [page] { return page->linkNote(); }, [page] { return page->linkButton()->symbol(); },
                [page] { return page->linkButton()->toolTip(); }};
    }

protected:
    // Presses the place's button and answers as the case says.
    void drive(const Place& place, LinkAnswer answer)
    {
        // The order decides the outcome: press, then the user's copy or the deadline, then the
        // answer. For LateLink that is a held press, the clock moved by the full deadline, and
        // only then the release.
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known text beforehand lets the test tell "nothing was copied" from "the link was
        // copied".
        clipboard->setText(u"mine before"_s);
        // No value makes the account answer with a failure.
        sync.shareLink = answer == LinkAnswer::Fails ? std::nullopt : std::optional(madeLink);
        // Holds the answer for the four cases in which something has to happen between the press
        // and the answer.
        sync.holdLinks = answer != LinkAnswer::AtOnce && answer != LinkAnswer::Fails;
        place.press();
        // Lets the press reach the account before the clipboard or the clock changes.
        settle();
        if (answer == LinkAnswer::AfterUserCopy)
            clipboard->setText(u"copied meanwhile"_s);
        if (answer == LinkAnswer::Never || answer == LinkAnswer::LateLink || answer == LinkAnswer::LateFailure) {
            clock.advance(LinkCopy::deadline);
            settle();
        }
        // Has to come after the deadline and before the release, so that the held request ends in
        // an error instead of the link.
        if (answer == LinkAnswer::LateFailure)
            sync.shareLink.reset();
        // Never skips the release, so its place stays timed out.
        if (answer != LinkAnswer::Never)
            sync.releaseLinks();
        settle();
        // The next press has to be answered at once, whatever this case held back.
        sync.holdLinks = false;
    }

    static void render(QWidget& backdrop, const QString& name)
    {
        const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
        // A failed assertion here returns from render() only; the calling test is marked as failed
        // but carries on.
        ASSERT_TRUE(folder.mkpath(u"."_s));
        backdrop.show();
        settle();
        EXPECT_TRUE(backdrop.grab().toImage().save(folder.filePath(name + u".png"_s)));
    }

    std::unique_ptr<MeetingStore> notes;
    QString noteID;
    MediaRecord shot;
};

// Runs two appearances times three places times six cases, so 36 rounds with one image each. A
// round goes from idle to the outcome, back to idle, and then through a second press that must
// copy.
TEST_F(CopyLinkEverywhere, EveryRowAndPageShowsEachOutcomeInTheOneWording)
{
    const struct {
        const char* name;
        // Taking these pointers from inside a test body needs the makers to be public: C++ refuses
        // a pointer to a protected member named through the base class.
        Place (CopyLinkEverywhere::*make)(QWidget*);
        QString help;  // the button's own help, while nothing was just copied
    } places[] = {
        {"media-row", &CopyLinkEverywhere::mediaRow, u"Copy link. Anyone with the link can see it."_s},
        {"meeting-row", &CopyLinkEverywhere::meetingRow,
         u"Copy link. Anyone with the link sees the summary and the transcript."_s},
        {"meeting-page", &CopyLinkEverywhere::meetingPage,
         u"Copy link. Anyone with the link sees the summary and the transcript."_s},
    };
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        for (const auto& where : places) {
            for (const Case& test : cases) {
                SCOPED_TRACE(std::string(where.name) + ", " + test.name);
                // A new backdrop for each round owns the new widget and deletes it at the end, so
                // each round starts from an idle button.
                Backdrop backdrop(appearance, background);
                backdrop.setFixedWidth(800);
                const Place place = (this->*where.make)(&backdrop);
                backdrop.column()->addWidget(place.widget);
                backdrop.show();
                settle();
                EXPECT_EQ(place.help(), where.help);
                // The counter runs on across rounds, so only the difference from here says what
                // this round asked for.
                const int asked = sync.linkRequests;

                drive(place, test.answer);
                EXPECT_EQ(place.state(), test.state);
                // A missing note is read as an empty string, which equals the empty text in the
                // table.
                EXPECT_EQ(place.note() ? place.note()->text()->text() : QString(), test.note);
                EXPECT_EQ(place.note() ? place.note()->toolTip() : QString(), test.help);
                // Only a real copy earns the checkmark. A late link that is ready but not copied
                // keeps the plain link symbol.
                EXPECT_EQ(place.symbol(), test.copied ? u"checkmark"_s : u"link"_s);
                EXPECT_EQ(place.help(), test.copied ? u"Link copied"_s : where.help);
                EXPECT_EQ(QGuiApplication::clipboard()->text(),
                          test.copied ? madeLink.toString()
                                      : (test.answer == LinkAnswer::AfterUserCopy ? u"copied meanwhile"_s : u"mine before"_s));
                // The case name becomes part of a file name: spaces turn into dashes and the
                // apostrophe goes, as in
                // copy-link-media-row-superseded-by-the-users-own-copy-light.png.
                render(backdrop, u"copy-link-"_s + QString::fromLatin1(where.name) + u'-' +
                                     QString(QString::fromLatin1(test.name)).replace(u' ', u'-').remove(u'\'') + u'-' +
                                     suffix);

                // Each outcome clears itself after its own time.
                clock.advance((test.copied ? CopyLinkControl::copiedFor : CopyLinkControl::saidFor) - 1ms);
                EXPECT_EQ(place.state(), test.state) << "still said just before its time";
                // This last millisecond completes the exact time. Nothing settles before the
                // checks, so the reset has to happen while the clock advances.
                clock.advance(1ms);
                EXPECT_EQ(place.state(), LinkState::Idle);
                EXPECT_EQ(place.note(), nullptr);
                EXPECT_EQ(place.symbol(), u"link"_s);

                // Whatever the outcome, the next press copies (the engine keeps a late link's slug).
                sync.shareLink = madeLink;
                // Relies on the link set just above, because the two failing cases leave the
                // account without one.
                place.press();
                settle();
                EXPECT_EQ(place.state(), LinkState::Copied);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), madeLink.toString());
                // One request came from drive() and one from this press. It is two for a late link
                // as well, so a ready link still goes through the account on the next click.
                EXPECT_EQ(sync.linkRequests - asked, 2) << "one making a press";
            }
        }
    }
}

// A press while one is being made starts nothing; a row given another item forgets the first one's
// link, also when it comes late.
TEST_F(CopyLinkEverywhere, OneLinkAtATimeAndNothingOfAnItemTheRowNoLongerShows)
{
    Backdrop backdrop(Appearance::Light, QColor(246, 246, 248));
    auto* row = new MediaRow(shot, *screenshots, MediaRowServices{clock, {}, {}}, MediaRowSetup{}, &backdrop);
    backdrop.column()->addWidget(row);
    backdrop.show();
    sync.shareLink = madeLink;
    // The answer stays held until after the row is bound to another item, so the same request
    // serves both halves of the test.
    sync.holdLinks = true;
    QGuiApplication::clipboard()->setText(u"mine before"_s);
    row->linkButton()->click();
    row->linkButton()->click();
    QMenu menu;
    row->fillMenu(menu);
    // The menu is a third way to ask, after two clicks on the button, and it must join the link
    // being made too.
    find(menu, u"Copy link"_s)->trigger();
    settle();
    EXPECT_EQ(sync.linkRequests, 1);
    EXPECT_EQ(row->linkState(), LinkState::Making);
    clock.advance(LinkCopy::deadline);
    // Checked without settling: the deadline takes effect as the clock advances.
    EXPECT_EQ(row->linkState(), LinkState::TimedOut);

    const MediaRecord other = *screenshots->add(makeFile(root.path() + u"/Shots/Screenshot 2.png"_s), false);
    ASSERT_TRUE(row->bind(other, MediaRowSetup{}));
    EXPECT_EQ(row->linkState(), LinkState::Idle);
    // Only now does the first item's link arrive, at a row that already shows the second
    // screenshot.
    sync.releaseLinks();
    settle();
    EXPECT_EQ(row->linkState(), LinkState::Idle) << "the first item's late link is not this one's";
    EXPECT_EQ(row->linkNote(), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"mine before"_s);
}

// The request form: the same outcomes, in the form's own place for them (the red line under the form, or
// the confirmation once a link is there), with the same sentences.
TEST_F(CopyLinkEverywhere, TheRequestFormSaysEachOutcomeInTheOneWording)
{
    // Shared by the two outcomes where a link exists but was not copied, so the user is told to
    // select it by hand.
    const QString tail = u" Select it below and send it to anyone: what they send shows up in Requests, under “Bug”."_s;
    const struct {
        const char* name;
        LinkAnswer answer;
        QString error;         // under the form; empty: none
        QString confirmation;  // once a link is there; empty: no link
        bool copied;
    } formCases[] = {
        {"copied", LinkAnswer::AtOnce, {},
         u"The link is copied. Send it to anyone: what they send shows up in Requests, under “Bug”."_s, true},
        {"failed", LinkAnswer::Fails, u"Couldn't create the link. Check your connection and try again."_s, {}, false},
        {"no answer by the deadline", LinkAnswer::Never,
         u"No answer from your account yet. Try again in a moment: you'll get the same link, not a second one."_s, {},
         false},
        {"superseded by the user's own copy", LinkAnswer::AfterUserCopy, {},
         u"Link not copied: you copied something else meanwhile."_s + tail, false},
        {"late answer adopted", LinkAnswer::LateLink, {},
         u"The link came after the wait and was not copied."_s + tail, false},
        {"late failure", LinkAnswer::LateFailure,
         u"No answer from your account yet. Try again in a moment: you'll get the same link, not a second one."_s, {},
         false},
    };
    // One page serves all the cases, so each has to leave the account and the window as it found
    // them.
    RequestsView* view = showPage();
    for (const auto& test : formCases) {
        SCOPED_TRACE(test.name);
        view->presentRequestSheet();
        settle();
        auto* sheet = window.shown<RequestSheet>();
        ASSERT_NE(sheet, nullptr);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(u"mine before"_s);
        account.failCreate = test.answer == LinkAnswer::Fails;
        // An unset gate lets the creation run straight through; a gate that is there but not yet
        // set holds it.
        if (test.answer != LinkAnswer::AtOnce && test.answer != LinkAnswer::Fails)
            account.createGate.emplace();
        sheet->nameField()->setText(u"Bug"_s);
        sheet->actions()->confirmButton()->click();
        settle();
        if (test.answer == LinkAnswer::AfterUserCopy)
            clipboard->setText(u"copied meanwhile"_s);
        if (test.answer == LinkAnswer::Never || test.answer == LinkAnswer::LateLink || test.answer == LinkAnswer::LateFailure) {
            clock.advance(LinkCopy::deadline);
            settle();
        }
        // For a late failure the error is switched on only after the deadline and before the gate
        // opens. An immediate failure keeps the value it already had.
        account.failCreate = account.failCreate || test.answer == LinkAnswer::LateFailure;
        if (account.createGate && test.answer != LinkAnswer::Never)
            account.createGate->set(true);
        settle();

        // A hidden label may still hold text, so it counts as an error only when it is visible
        // within the sheet.
        EXPECT_EQ(sheet->errorLabel()->isVisibleTo(sheet) ? sheet->errorLabel()->text() : QString(), test.error);
        // Having a link and having copied it are separate: a superseded or late link is present in
        // the form although copied() is false.
        EXPECT_EQ(sheet->link().has_value(), !test.confirmation.isEmpty());
        EXPECT_EQ(sheet->link() ? sheet->confirmation()->text() : QString(), test.confirmation);
        EXPECT_EQ(sheet->copied(), test.copied);
        if (test.copied)
            EXPECT_EQ(clipboard->text(), sheet->link()->toString(QUrl::FullyEncoded));
        else
            EXPECT_EQ(clipboard->text(), test.answer == LinkAnswer::AfterUserCopy ? u"copied meanwhile"_s : u"mine before"_s);
        // The error switch and the gate would otherwise leak into the next case.
        account.failCreate = false;
        account.createGate.reset();
        // Closes this form so that the next lookup finds the newly presented one.
        window.center->dismiss();
        settle();
    }
    closePage(view);
}

}  // namespace
}  // namespace corvane::test
