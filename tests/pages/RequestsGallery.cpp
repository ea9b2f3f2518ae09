/*
 * Draws the requests page and its sheets into PNG files, once in light and once in dark, and
 * asserts little beyond the pictures being saved. One test fills the libraries with three painted
 * screenshots, then takes the fake account through empty, failing, loaded, held and late answers.
 * Its render lambda builds a new window and view for a picture and deletes the view afterwards;
 * its sheet lambda goes through render and hands the open request sheet to a callback. The steps
 * share the account, the stored seen ids and the links, so their order decides what a picture
 * shows.
 */
#include "RequestsFixture.h"

#include "../ui/KitFixture.h"
#include "backend/LinkCopy.h"
#include "pages/RequestSheet.h"
#include "ui/CorvaneField.h"

#include <QDir>
#include <QPainter>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// The requests page empty, failed and full, the request sheet in each of its states and the rename
// sheet, in both appearances, saved for a person to look at.
class RequestsGallery : public RequestsFixture {
protected:
    // What the window's modal shows over the page.
    static QWidget* window_content(RequestsView& view)
    {
        ModalCenter* center = ModalCenter::of(&view);
        return center ? center->content() : nullptr;
    }
    // Paints a 1280 by 800 image: the first colour over rows 0 to 259, the second below it with a
    // white bar on top. The file goes under the fixture's root, and the returned path is what a
    // record points at.
    QString picture(const QString& name, QColor top, QColor bottom)
    {
        QImage image(1280, 800, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), bottom);
        painter.fillRect(QRect(0, 0, 1280, 260), top);
        painter.fillRect(QRect(120, 340, 700, 60), Qt::white);
        // Ended before the save, so that no painter is still active on the image while it is
        // written.
        painter.end();
        const QString path = root.path() + u"/Shots/"_s + name;
        QDir().mkpath(root.path() + u"/Shots"_s);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

TEST_F(RequestsGallery, PageFoldsAndSheetsInBothAppearances)
{
    QList<MediaRecord> shots;
    const QList<std::pair<QColor, QColor>> colours{{QColor(0x2b, 0x6c, 0xb0), QColor(0x1d, 0x1d, 0x22)},
                                                  {QColor(0xc0, 0x5a, 0x2a), QColor(0xf2, 0xe6, 0xd8)},
                                                  {QColor(0x3a, 0x9a, 0x5b), QColor(0x20, 0x20, 0x24)}};
    for (int index = 0; index < 3; ++index) {
        // Indexes 0, 1 and 2 give 10, 20 and 30 minutes ago, so the shots are made newest first.
        MediaRecord shot = sent(MediaKind::Screenshot, u"checkout"_s, 10 * (index + 1),
                                QStringList{u"Cart total is wrong"_s, u"Coupon field"_s, u"Payment error"_s}[index]);
        shot.path = picture(u"shot%1.png"_s.arg(index), colours[index].first, colours[index].second);
        // One sender's name came with a right-to-left override: shown plain, "From abcgnp.exe".
        shot.sender = index == 1 ? u"abc\u202Egnp.exe"_s : u"Ana"_s;
        shots.append(shot);
    }
    openLibraries(shots);
    // Just the third shot is stored as seen, which leaves the other two new when the page first
    // shows them.
    RequestsSeen::save(defaults, {shots[2].id});
    for (const MediaRecord& shot : shots)
        screenshots->loadThumbnail(shot);
    // The thumbnails must be in before the first grab, or a row could be pictured without its
    // image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenshots->thumbnails().size() == 3; }, 20000));

    const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        // The page in a window with its modal layer; `prepare` runs once it shows.
        const auto render = [&](const QString& name, const std::function<void(RequestsView&)>& prepare) {
            Backdrop window(appearance, background);
            window.setFixedSize(1000, 760);
            window.column()->setContentsMargins(0, 0, 0, 0);
            auto* center = new ModalCenter(&window);
            auto* layer = new ModalLayer(center, &window);
            auto* view = new RequestsView(*links, coordinator, clock, QUrl(u"https://site.test"_s));
            window.column()->addWidget(view);
            window.show();
            settle();
            prepare(*view);
            settle();
            // The view joined the window after the layer was made, so the layer is raised to lie
            // above the page in the grab.
            layer->raise();
            settle();
            settle();
            const QImage image = window.grab().toImage();
            // The appearance ends the name, as in "requests-empty-light.png", so the second pass
            // does not overwrite the first.
            EXPECT_TRUE(image.save(folder.filePath(name + u'-' + suffix + u".png"_s)));
            // The view goes while its window still stands, and settling lets what its removal set
            // off finish before the next picture.
            delete view;
            settle();
        };
        // In the dark pass the account still holds the links of the light one, with those its
        // sheets made, so the list is emptied first.
        account.links.clear();
        account.failList = false;
        (void)links->load();
        settle();
        render(u"requests-empty"_s, [](RequestsView&) {});
        account.failList = true;
        (void)links->load();
        settle();
        render(u"requests-load-error"_s, [](RequestsView&) {});
        account.failList = false;

        account.links = {requestLink(u"checkout"_s, u"Checkout page bug"_s, true, u"screenshot"_s),
                         requestLink(u"old"_s, u"Onboarding feedback"_s, false, u"recording"_s),
                         requestLink(u"untitled"_s, std::nullopt)};
        (void)links->load();
        settle();
        render(u"requests-folds"_s, [](RequestsView& view) {
            // A fold with new items may already be open by itself; toggling it then would close
            // it.
            if (!view.open().contains(u"checkout"_s))
                view.toggleOpen(u"checkout"_s);
            hover(view.fold(u"old"_s)->header());
        });

        const auto sheet = [&](const QString& name, const std::function<void(RequestSheet&)>& state) {
            render(name, [&](RequestsView& view) {
                view.presentRequestSheet();
                settle();
                QWidget* content = window_content(view);
                // The modal may show the sheet itself or a widget that wraps it, so both are
                // tried.
                auto* shown = content ? (qobject_cast<RequestSheet*>(content) ? qobject_cast<RequestSheet*>(content)
                                                                               : content->findChild<RequestSheet*>())
                                      : nullptr;
                // A failure here leaves this lambda alone: render goes on and still saves its
                // picture.
                ASSERT_NE(shown, nullptr);
                state(*shown);
            });
        };
        sheet(u"requests-sheet-form"_s, [](RequestSheet&) {});
        // With an unanswered gate the creation stays under way, so the grab catches the sheet
        // while it works.
        account.createGate.emplace();
        sheet(u"requests-sheet-creating"_s, [](RequestSheet& shown) {
            shown.nameField()->setText(u"Checkout page bug"_s);
            (void)shown.create();
        });
        // Answered after the picture is saved and its view gone; without a gate the next creations
        // are not held.
        account.createGate->set(false);
        account.createGate.reset();
        settle();
        sheet(u"requests-sheet-created"_s, [](RequestSheet& shown) {
            shown.nameField()->setText(u"  Checkout page bug "_s);
            (void)shown.create();
        });
        account.failCreate = true;
        sheet(u"requests-sheet-failed"_s, [](RequestSheet& shown) {
            shown.nameField()->setText(u"Checkout page bug"_s);
            (void)shown.create();
        });
        account.failCreate = false;
        // No answer by the deadline; then the link made after it, shown but not copied.
        account.createGate.emplace();
        sheet(u"requests-sheet-no-answer"_s, [this](RequestSheet& shown) {
            shown.nameField()->setText(u"Checkout page bug"_s);
            (void)shown.create();
            // The test clock jumps to the deadline, so no real time is spent waiting.
            clock.advance(LinkCopy::deadline);
            settle();
        });
        sheet(u"requests-sheet-made-late"_s, [this](RequestSheet& shown) {
            shown.nameField()->setText(u"Checkout page bug"_s);
            (void)shown.create();
            clock.advance(LinkCopy::deadline);
            settle();
            // The gate set up before the previous picture is still unanswered, so this creation
            // was held as well and its answer comes after the deadline.
            account.createGate->set(true);
            settle();
        });
        account.createGate.reset();
        render(u"requests-rename-sheet"_s, [](RequestsView& view) { view.fold(u"checkout"_s)->requestRename(); });
    }
}

}  // namespace
