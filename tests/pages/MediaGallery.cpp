/*
 * Renders the two media pages, the edit sheet and a row's menus to PNG files, once in the light
 * and once in the dark appearance. The records and their stores are prepared once, with a failed
 * and an unfinished transcription and loaded thumbnails, and are then shared by both rounds, while
 * the widgets are made anew for each. The saved pictures are for looking at; the assertions check
 * that they were written, that the plain pages are not blank, and that the expected sheet and row
 * exist.
 */
#include "MediaPagesFixture.h"

#include "../ui/KitFixture.h"
#include "pages/EditMediaSheet.h"
#include "pages/MediaLibraryView.h"
#include "pages/MediaRow.h"
#include "speech/LanguageModelStatus.h"

#include <QDir>
#include <QPainter>
#include <QPlainTextEdit>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// Both media pages, their rows in each state, the edit sheet and a row's menu, in both appearances,
// saved for a person to look at.
class MediaGallery : public MediaPagesFixture {
protected:
    // A picture of a few coloured bands, as a screenshot might be.
    QString picture(const QString& name, QColor top, QColor bottom)
    {
        QImage image(1280, 800, QImage::Format_RGB32);
        QPainter painter(&image);
        // The bottom colour fills the whole image first and the bands go over it. The last band is
        // partly transparent, so it takes on some of the colour beneath.
        painter.fillRect(image.rect(), bottom);
        painter.fillRect(QRect(0, 0, 1280, 260), top);
        painter.fillRect(QRect(120, 340, 700, 60), Qt::white);
        painter.fillRect(QRect(120, 440, 480, 60), QColor(255, 255, 255, 160));
        painter.end();
        const QString path = root.path() + u"/Shots/"_s + name;
        // Saving an image does not create missing folders, so the folder has to exist first.
        QDir().mkpath(root.path() + u"/Shots"_s);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Looks at every third pixel in both directions and stops at the first that differs from the
    // background. It tells a blank picture from a drawn one, but something one or two pixels wide
    // could fall between the samples.
    static bool drawsSomething(const QImage& image, const QColor& background)
    {
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                if (image.pixelColor(x, y) != background)
                    return true;
        return false;
    }
};

TEST_F(MediaGallery, PagesRowsSheetAndMenuInBothAppearances)
{
    // Screenshots: one with its picture, one only in the account, one the account refused.
    MediaRecord chart = record(MediaKind::Screenshot, u"Screenshot chart.png"_s, 5);
    chart.path = picture(u"Screenshot chart.png"_s, QColor(0x2b, 0x6c, 0xb0), QColor(0x1d, 0x1d, 0x22));
    chart.title = u"Quarterly chart"_s;
    chart.description = u"Revenue by region, before the board meeting\nEurope\t+12%\nAmericas\t+8%"_s;
    MediaRecord cloud = record(MediaKind::Screenshot, u"Screenshot 2026-03-04 at 08.02.11.png"_s, 70);
    MediaRecord huge = record(MediaKind::Screenshot, u"Screenshot huge.png"_s, 60 * 26);
    huge.path = picture(u"Screenshot huge.png"_s, QColor(0xc0, 0x5a, 0x2a), QColor(0xf2, 0xe6, 0xd8));
    huge.title = u"<b>Checkout</b> bug, full page"_s;
    // 400 letters without a space, so there is nowhere between words to break the line.
    huge.description = QString(400, u'x');
    coordinator.tooLarge.insert(u"screenshot/"_s + huge.id);

    // Recordings: a screen recording being transcribed, one whose transcript failed, a voice memo and
    // one found by a line of its transcript.
    MediaRecord busy = record(MediaKind::Recording, u"Screen Recording 1.mp4"_s, 3);
    makeFile(busy.path);
    busy.title = u"Onboarding walkthrough"_s;
    MediaRecord failed = record(MediaKind::Recording, u"Screen Recording 2.mp4"_s, 40);
    failed.title = u"Design review"_s;
    MediaRecord voice = record(MediaKind::Recording, u"Recording 3.m4a"_s, 200);
    MediaRecord found = record(MediaKind::Recording, u"Screen Recording 4.mp4"_s, 60 * 30);
    found.title = u"Budget call"_s;
    // Three versions, the second current: its menu lists them newest first with the second on.
    MediaVersion first = found.allVersions().first();
    // The existing version is copied and moved back two days. The second is one day old and the
    // third has the record's own date, which gives the three a clear order.
    first.date = found.date.addDays(-2);
    MediaVersion second = version(u"v-2.mp4"_s, found.date.addDays(-1));
    // The accented word in the line at 83.9 seconds is what the search for "cafe" further down has
    // to find.
    second.transcript = QList<TranscriptLine>{{12, u"Welcome, everyone"_s},
                                              {83.9, u"The café budget for the offsite is over by ten percent"_s}};
    found.versions = QList<MediaVersion>{first, second, version(u"v-3.mp4"_s, found.date)};
    found.currentVersion = second.id;
    sync.uploaded.insert(FakeSyncEngine::key(SyncKind::Recording, found.id, second.file));

    auto screenshots = open(MediaKind::Screenshot, {chart, cloud, huge});
    auto recordings = open(MediaKind::Recording, {busy, failed, voice, found});
    // The fake's answer is set before each call: the first transcription fails, while the second
    // is held and so stays unfinished in the pictures.
    transcripts = Answer::Fail;
    recordings->transcribe(failed.id);
    transcripts = Answer::Hold;
    recordings->transcribe(busy.id);
    // Loaded before any page is drawn, so the pictures do not depend on how fast the images are
    // read. The record kept only in the account has no local picture and is left out, hence two
    // thumbnails.
    for (const MediaRecord& pictured : {chart, huge})
        screenshots->loadThumbnail(pictured);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenshots->thumbnails().size() == 2; }, 20000));

    const QDir folder(QStringLiteral(CORVANE_PAGES_RENDER_DIR));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    for (const auto& [appearance, suffix, background] :
         {std::tuple{Appearance::Light, u"light"_s, QColor(246, 246, 248)},
          std::tuple{Appearance::Dark, u"dark"_s, QColor(30, 30, 32)}}) {
        const auto save = [&](QWidget& shown, const QString& name, QSize size = QSize(1000, 760)) {
            // The shown widget lives on the caller's stack and is lent to this backdrop. It has to
            // be taken out again before the backdrop is destroyed, or the backdrop would delete it
            // as its child. Giving it back also allows the same view to be saved twice, as with
            // the search.
            Backdrop backdrop(appearance, background);
            backdrop.column()->setContentsMargins(0, 0, 0, 0);
            shown.setParent(&backdrop);
            backdrop.column()->addWidget(&shown);
            backdrop.setFixedSize(size);
            backdrop.show();
            settle();
            settle();
            const QImage image = backdrop.grab().toImage();
            EXPECT_TRUE(image.save(folder.filePath(name + u'-' + suffix + u".png"_s)));
            shown.setParent(nullptr);
            EXPECT_TRUE(drawsSomething(image, background)) << name.toStdString();
        };
        {
            // Declared before the view so that the store outlives it.
            auto empty = open(MediaKind::Screenshot);
            MediaLibraryView view(*empty, coordinator, clock);
            save(view, u"media-screenshots-empty"_s);
        }
        {
            auto empty = open(MediaKind::Recording);
            MediaLibraryView view(*empty, coordinator, clock);
            save(view, u"media-recordings-empty"_s);
        }
        {
            MediaLibraryView view(*screenshots, coordinator, clock);
            save(view, u"media-screenshots"_s);
        }
        {
            MediaLibraryView view(*recordings, coordinator, clock);
            save(view, u"media-recordings"_s);
            // The same view is used again, now narrowed by a word typed without its accent.
            view.setSearch(u"cafe"_s);
            save(view, u"media-recordings-search"_s);
        }
        {
            // No language model behind the gateway: said once, under the intro.
            LanguageModelStatus::shared().setMissing(true);
            // The status is shared by the whole process, so it is set back after the picture.
            // Otherwise the dark round would show the notice on its other pages too.
            MediaLibraryView view(*recordings, coordinator, clock);
            save(view, u"media-recordings-no-language-model"_s);
            LanguageModelStatus::shared().setMissing(false);
        }
        {
            // The edit sheet over its page, as the window's modal shows it.
            Backdrop window(appearance, background);
            window.setFixedSize(1000, 760);
            window.column()->setContentsMargins(0, 0, 0, 0);
            // These are made with new and owned by the window, which deletes them, unlike the
            // views passed to save().
            auto* center = new ModalCenter(&window);
            auto* layer = new ModalLayer(center, &window);
            auto* view = new MediaLibraryView(*screenshots, coordinator, clock);
            window.column()->addWidget(view);
            window.show();
            settle();
            view->editor()->present(chart.id);
            settle();
            // The view was added to the window after the layer was made and so lies above it.
            // Raising the layer puts the sheet on top.
            layer->raise();
            settle();
            const QImage image = window.grab().toImage();
            EXPECT_TRUE(image.save(folder.filePath(u"media-edit-sheet-"_s + suffix + u".png"_s)));
            EXPECT_NE(qobject_cast<EditMediaSheet*>(center->content()), nullptr);
        }
        {
            // A row's menu with its versions open, the two side by side.
            Backdrop backdrop(appearance, background);
            auto* view = new MediaLibraryView(*recordings, coordinator, clock);
            backdrop.column()->addWidget(view);
            backdrop.setFixedSize(1000, 600);
            backdrop.show();
            settle();
            MediaRow* row = view->row(found.id);
            ASSERT_NE(row, nullptr);
            // Declared after the backdrop, so it is destroyed first and the backdrop does not try
            // to delete it as a child.
            QMenu menu(&backdrop);
            row->fillMenu(menu);
            // popup() returns at once, where exec() would wait for a choice. The submenu is opened
            // by hand just to the right of the menu.
            menu.popup(QPoint(0, 0));
            QMenu* versions = find(menu, u"Versions"_s)->menu();
            versions->popup(QPoint(menu.sizeHint().width(), 0));
            settle();
            const QImage first = menu.grab().toImage();
            const QImage second = versions->grab().toImage();
            // The extra 24 pixels are three gaps of 8: left, between and right. With menus 200 and
            // 150 wide the image is 374 wide, and the second starts at 216 and ends at 366. The
            // extra 16 in height are 8 above and 8 below the taller one.
            QImage both(first.width() + second.width() + 24, std::max(first.height(), second.height()) + 16,
                        QImage::Format_RGB32);
            both.fill(background);
            QPainter painter(&both);
            painter.drawImage(8, 8, first);
            painter.drawImage(16 + first.width(), 8, second);
            // Painting is ended before the image is saved, so that all of it is in the file.
            painter.end();
            EXPECT_TRUE(both.save(folder.filePath(u"media-row-menu-"_s + suffix + u".png"_s)));
            versions->close();
            menu.close();
        }
    }
}

}  // namespace
