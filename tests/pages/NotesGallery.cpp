/*
 * Renders the notes pages into PNG files under CORVANE_PAGES_RENDER_DIR, each state once on a
 * light and once on a dark backdrop. Notes made by the fixture go into one store, a NotetakerView
 * is opened on it, and the page is moved into a Backdrop, grabbed and taken out again. The waiting
 * and failed states come from the fixture's held replies: a request is started, the page is
 * grabbed, then the reply is answered with an error and the page is grabbed again. The second test
 * also checks where a long transcript stands after opening, with and without a search.
 */
#include "NotesPageFixture.h"

#include "../ui/KitFixture.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/TranscriptView.h"
#include "pages/PageSupport.h"
#include "speech/LanguageModelStatus.h"
#include "ui/SelectionControls.h"

#include <QDir>
#include <QTextBlock>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// The notes list, its detail tabs and the summary states in both appearances, saved for a person to
// look at.
class NotesGallery : public NotesPageFixture {};

// The Markdown has headings, bold, italic, strikethrough, inline code, a link and paragraphs long
// enough to wrap, so one picture shows how the Summary tab renders them. The text starts right
// after the opening parenthesis, so the first line is a heading and not a blank line.
const QString longSummary = uR"(## Resumo
A equipe revisou o orçamento do segundo semestre e concordou em adiar a contratação de dois desenvolvedores até que o contrato com o cliente novo seja assinado, o que deve acontecer na primeira semana de setembro.

## Decisões
- **Orçamento** aprovado com corte de 12% em viagens e eventos.
- O lançamento da versão móvel fica para *outubro*, depois dos testes com usuários.
- Reuniões de acompanhamento passam a ser quinzenais, às quintas, às 10h.

## Próximos passos
- Ana envia a planilha revisada ao financeiro até sexta-feira.
- Bruno marca a conversa com o jurídico sobre o contrato (`cláusula 7.2`).
- Revisar o [cronograma](https://corvane.example/cronograma) antes da próxima reunião.

## Em aberto
- Quem assume o suporte durante as férias de julho?
- ~~Trocar de fornecedor de nuvem~~ adiado para 2027.)"_s;

TEST_F(NotesGallery, ListDetailTabsAndSummaryStatesInBothAppearances)
{
    openStore();
    const QDateTime now = QDateTime::currentDateTime();
    // Minutes since local midnight keep the day groups the same at whatever hour this runs. At
    // 00:10 the value is 10, so min(10, 30) starts the planning note at 00:00 today and not at
    // 23:40 yesterday. Adding 8 * 60 to it lands on 16:00 yesterday.
    const qint64 minutes = now.time().msecsSinceStartOfDay() / 60000;
    Record planning = note(u"2026-03-02-100000"_s, u"Planejamento do trimestre"_s, std::min<qint64>(minutes, 30),
                           {{4, u"Bom dia, vamos começar pelo orçamento."_s},
                            {3725, u"Então o orçamento de viagens cai doze por cento."_s},
                            {3790, u"Fechado. Ana envia a planilha na sexta."_s}});
    planning.notes = u"Perguntar sobre o contrato novo"_s;
    planning.summary = longSummary;
    planning.summarizedAt = planning.endedAt;
    Record standup = note(u"2026-03-02-090000"_s, u"Daily standup"_s, std::min<qint64>(minutes, 90));
    standup.notes = u"Bloqueio no deploy do orçamento; pedir acesso ao Bruno."_s;
    Record client = note(u"2026-03-01-160000"_s, u"Cliente novo: kick-off"_s, minutes + 8 * 60,
                         {{12, u"Queremos o orçamento fechado até setembro."_s}});
    // Left without transcript, thoughts or summary on purpose: the empty, summarizing and failed
    // pictures below are taken of this note.
    Record retro = note(u"2026-02-27-150000"_s, u"Retro da sprint 14"_s, minutes + 3 * 24 * 60);
    for (const Record& record : {retro, client, standup, planning})
        store->save(record);
    // The standup becomes the note being recorded. Its row then has no checkbox, which is why the
    // selection below is made on the client's row.
    control.runningID = standup.id;

    const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        // Puts the page on a fresh backdrop for one picture. For the name "list-search" in the
        // light pass the file is notes-list-search-light.png.
        const auto save = [&](QWidget& page, const QString& name) {
            Backdrop backdrop(appearance, background);
            backdrop.column()->setContentsMargins(0, 0, 0, 0);
            page.setParent(&backdrop);
            backdrop.column()->addWidget(&page);
            backdrop.setFixedSize(1000, 760);
            backdrop.show();
            settle();
            const QImage image = backdrop.grab().toImage();
            EXPECT_TRUE(image.save(folder.filePath(u"notes-"_s + name + u'-' + suffix + u".png"_s)));
            // The page lives on the caller's stack, and a QWidget deletes its children. Without
            // letting go here, the backdrop's destructor would delete the page and its own scope
            // would destroy it a second time.
            page.setParent(nullptr);
        };
        {
            NotetakerView view(*store, control, services());
            // Typed without the cedilla, this still has to find "orçamento" in the planning and
            // client transcripts and in the standup's thoughts. The retro has no such text and
            // drops out.
            view.setSearch(u"orcamento"_s);
            auto* rows = qobject_cast<DayGroups*>(view.content());
            ASSERT_NE(rows, nullptr);
            // Rows are built on demand, so they are asked for up to the last one before
            // row(client.id) is dereferenced.
            rows->ensureBuilt(rows->itemCount());
            view.row(client.id)->row()->box()->click();
            save(view, u"list-search"_s);
            // Just the search is cleared; the client's row was ticked and nothing here cancels
            // that.
            view.setSearch(QString());
            save(view, u"list"_s);
        }
        {
            NotetakerView view(*store, control, services());
            view.open(planning.id);
            save(view, u"detail-thoughts"_s);
            view.detail()->setTab(NotesTab::Transcript);
            save(view, u"detail-transcript"_s);
            // Transcribed again, then failing: the earlier lines stay under what is said once.
            QDir().mkpath(notesRoot() + u'/' + planning.id);
            // The temporary QFile creates an empty recording and closes it at the end of the
            // statement. Its presence is what counts here, since the fake transcriber doesn't read
            // it.
            QFile(notesRoot() + u'/' + planning.id + u"/mic.wav"_s).open(QIODevice::WriteOnly);
            store->retryTranscript(*store->record(planning.id));
            save(view, u"detail-retrying"_s);
            // Calling back() on an empty vector is undefined, so the test stops here if the retry
            // asked for no transcription.
            ASSERT_FALSE(transcriptionReplies.empty());
            // The last reply is the one just asked for. The fixture doesn't clear the list, so in
            // the dark pass the front still holds the answered reply of the light pass.
            transcriptionReplies.back().set(Error{ErrorCode::Network, u"offline"_s});
            settle();
            save(view, u"detail-retry-failed"_s);
            view.detail()->setTab(NotesTab::Summary);
            save(view, u"detail-summary"_s);
            view.open(retro.id);
            view.detail()->setTab(NotesTab::Transcript);
            save(view, u"detail-no-transcript"_s);
            view.detail()->setTab(NotesTab::Summary);
            save(view, u"detail-no-summary"_s);
            // Asked of the store directly, because the menu keeps Summarize disabled for a note
            // with nothing written or transcribed.
            store->summarize(*store->record(retro.id));
            save(view, u"detail-summarizing"_s);
            summaryReplies.back().set(Error{ErrorCode::Network, u"offline"_s});
            settle();
            save(view, u"detail-summary-error"_s);
            // The retro has nothing written: its thoughts show the placeholder.
            view.detail()->setTab(NotesTab::Thoughts);
            save(view, u"detail-thoughts-empty"_s);
            // No language model behind the gateway: said once, nothing to try again.
            // Turned to while the page is away from the screen: the kept summary shows when it is back.
            view.detail()->setTab(NotesTab::Summary);
            // The status is shared by the whole process, so it has to go back to false before the
            // next pass and before other tests.
            LanguageModelStatus::shared().setMissing(true);
            save(view, u"detail-no-language-model"_s);
            const auto* shownTab = view.detail()->findChild<SummaryTab*>();
            ASSERT_NE(shownTab, nullptr);
            // isVisibleTo() asks whether the tab would show if the view did. isVisible() would be
            // false here, as save() has already taken the page off its backdrop.
            EXPECT_TRUE(shownTab->isVisibleTo(&view));
            // The retro's empty thoughts promise no summary then.
            view.detail()->setTab(NotesTab::Thoughts);
            EXPECT_EQ(view.detail()->thoughts()->placeholder()->text(), NotesView::thoughtsPlaceholderWithoutSummary);
            save(view, u"detail-thoughts-no-language-model"_s);
            LanguageModelStatus::shared().setMissing(false);
        }
    }
    // A folder of its own gives a store without notes, while the fixture's store keeps the ones
    // saved above.
    const QString emptyRoot = notesRoot() + u"-empty"_s;
    MeetingStore::Services services{sync, defaults, &clock, nullptr, {}, {}, {}};
    MeetingStore empty(services, emptyRoot);
    for (const auto& [appearance, suffix] : {std::pair{Appearance::Light, u"light"_s}, std::pair{Appearance::Dark, u"dark"_s}}) {
        // The local variable named services hides the fixture's method, hence this->.
        NotetakerView view(empty, control, this->services());
        Backdrop backdrop(appearance, appearance == Appearance::Light ? QColor(246, 246, 248) : QColor(30, 30, 32));
        backdrop.column()->setContentsMargins(0, 0, 0, 0);
        backdrop.column()->addWidget(&view);
        backdrop.setFixedSize(1000, 760);
        backdrop.show();
        settle();
        EXPECT_TRUE(backdrop.grab().toImage().save(folder.filePath(u"notes-empty-"_s + suffix + u".png"_s)));
        // The backdrop is declared after the view and so destroyed first; it must not still own
        // the view by then.
        view.setParent(nullptr);
    }
}

// A 2-hour note opened on a search for its last line and without one: the last line in view at once,
// the top at the top, saved for a person to look at.
TEST_F(NotesGallery, LongNoteOpenedAtItsLastLineAndAtItsTop)
{
    openStore();
    Record longNote = note(u"2026-03-03-100000"_s, u"Planejamento anual"_s, 60);
    QList<TranscriptSegment> segments;
    // The last line starts at 2499 * 2.9 = 7247.1 seconds, just past two hours. Even lines are You
    // and odd ones Others.
    for (int line = 0; line < 2500; ++line)
        segments.append(TranscriptSegment::make(line % 2 ? Speaker::Others : Speaker::You, line * 2.9,
                                                u"Então, sobre a entrega %1 da segunda fase, acho que dá pra fechar "
                                                u"até sexta se o time de design mandar as telas."_s.arg(line)));
    // The word occurs in no other line, so a search for it can lead only here. Replacing the text
    // alone keeps the segment's id, by which the row is looked up below.
    segments.last().text = u"Por último, o zanzibar fica para o ano que vem."_s;
    longNote.transcript = segments;
    store->save(longNote);

    const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        for (const bool atLastLine : {true, false}) {
            SCOPED_TRACE(atLastLine);
            Backdrop backdrop(appearance, background);
            // Declared after the backdrop, the view is destroyed first and removes itself from its
            // parent, so it needs no setParent(nullptr) here.
            NotetakerView view(*store, control, services());
            if (atLastLine)
                view.setSearch(u"zanzibar"_s);
            backdrop.column()->setContentsMargins(0, 0, 0, 0);
            backdrop.column()->addWidget(&view);
            backdrop.setFixedSize(1000, 760);
            backdrop.show();
            view.open(longNote.id);
            // With a search, opening the note must bring up the matching line by itself. Without
            // one, the test turns to the transcript by hand.
            if (!atLastLine)
                view.detail()->setTab(NotesTab::Transcript);
            settle();
            TranscriptView* transcript = view.detail()->transcript();
            ASSERT_NE(transcript, nullptr);
            const TranscriptSegment& seen = atLastLine ? segments.last() : segments.first();
            const QTextBlock row = transcript->document()->findBlockByNumber(transcript->rowBlock(seen.id));
            ASSERT_TRUE(row.isValid());
            // cursorRect() is in viewport coordinates, so a top of at least 0 and a bottom under
            // the viewport's height mean the whole cursor is in view without scrolling.
            const QRect at = transcript->cursorRect(QTextCursor(row));
            EXPECT_GE(at.top(), 0);
            EXPECT_LT(at.bottom(), transcript->viewport()->height());
            EXPECT_TRUE(backdrop.grab().toImage().save(
                folder.filePath(u"notes-long-"_s + (atLastLine ? u"last-line-"_s : u"top-"_s) + suffix + u".png"_s)));
        }
    }
}

}  // namespace
