// A notice card in the real main window shows its whole text at the width it really gets: at the
// window's smallest size and at a wide one, in both appearances, when it is first shown with the window
// and after the window changes size under it.
#include "pages/MediaPagesFixture.h"

#include "FakeAccountAccess.h"
#include "MainWindowTesting.h"
#include "app/AppRouter.h"
#include "app/LocalBackendProcess.h"
#include "app/LocalBackendWatch.h"
#include "app/MainWindow.h"
#include "app/WindowNotice.h"
#include "pages/MediaLibraryView.h"
#include "support/TitledPage.h"
#include "ui/Appearance.h"
#include "ui/ListPage.h"

#include <QDir>
#include <QLabel>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

struct NoticeCase {
    QString name;
    QString title;
    QString message;
};

// The notices the application shows about itself, their files named as the application names them.
std::vector<NoticeCase> applicationNotices()
{
    const QString backendFolder = QDir::homePath() + u"/.local/share/Corvane/local-backend"_s;
    const auto [unreadableTitle, unreadable] =
        LocalBackendProcess::portsUnreadableNotice(backendFolder + u"/ports.unreadable"_s, 45678);
    const auto [heldTitle, held] = LocalBackendProcess::portHeldNotice(45678, 45913);
    const QString reason = u"the local backend did not start: it was killed by signal SIGKILL, and the last line of "
                           "its log reads \"opening the database\"; see "_s + backendFolder + u"/backend.log"_s;
    return {
        {u"ports-unreadable"_s, unreadableTitle, unreadable},
        {u"port-held"_s, heldTitle, held},
        {u"backend-stopped"_s, u"The local backend stopped"_s, LocalBackendWatch::gaveUpMessage(reason)},
        {u"backend-not-started"_s, u"The local backend did not start"_s, LocalBackendWatch::notStartedMessage(reason)},
    };
}

QRect inWindowOf(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Whole: each text has the height its lines need at its real width, inside the card, and the card is
// inside its band and the window, above what the window shows.
void expectWhole(const MainWindow& window, QWidget* below)
{
    const WindowNotice* notice = window.notice();
    ASSERT_TRUE(notice->isVisible());
    const QWidget* card = notice->card();
    EXPECT_TRUE(notice->rect().contains(card->geometry())) << "the band cuts the card";
    EXPECT_TRUE(window.rect().contains(inWindowOf(card))) << "the window cuts the card";
    const QList<QLabel*> labels = card->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    for (const QLabel* label : labels) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut off at width " << label->width();
        const QRect inCard(label->mapTo(card, QPoint(0, 0)), label->size());
        EXPECT_TRUE(card->rect().contains(inCard)) << "the text reaches out of the card";
        EXPECT_LE(inCard.bottom(), card->height() - WindowNotice::padding) << "the text covers the card's padding";
    }
    if (below) {
        EXPECT_GE(inWindowOf(below).top(), inWindowOf(card).bottom()) << "the card covers what it should push down";
    }
}

class NoticeFitsItsText : public MediaPagesFixture {};

TEST_F(NoticeFitsItsText, EachCardShowsItsWholeTextAtFirstShowAndAfterEveryResize)
{
    auto screenshots = open(MediaKind::Screenshot, {record(MediaKind::Screenshot, u"Screenshot 1.png"_s)});
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::vector<QSize> sizes{MainWindow::minimumWindowSize, QSize(1000, 700), QSize(1440, 900)};
    // Over the sign-in screen, in the signed-in page column, and shown while the session was loading
    // (as at start-up) and then moved into the page column.
    enum class Start { SignedOut, SignedIn, LoadingThenSignedIn };

    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        for (const Start start : {Start::SignedOut, Start::SignedIn, Start::LoadingThenSignedIn}) {
            for (const NoticeCase& shown : applicationNotices()) {
                for (const QSize first : sizes) {
                    SCOPED_TRACE(testing::Message() << suffix.toStdString() << " start " << int(start) << ' '
                                                    << shown.name.toStdString() << " first at " << first.width());
                    FakeAccountAccess account;
                    account.currentStatus =
                        start == Start::SignedOut ? Account::Status::SignedOut
                        : start == Start::SignedIn ? Account::Status::SignedIn : Account::Status::Loading;
                    AppRouter router;
                    router.setSection(AppSection::Screenshot);
                    RootEnvironment environment;
                    environment.pages = [&](AppSection section, QWidget* parent) -> QWidget* {
                        if (section == AppSection::Screenshot)
                            return new MediaLibraryView(*screenshots, coordinator, clock, parent);
                        return titledPage(section, parent);
                    };
                    MainWindow window(router, account, std::move(environment));
                    setAppearance(&window, appearance);
                    window.resize(first);
                    // As at start-up: told before the window first shows.
                    window.showNotice(shown.title, shown.message);
                    window.show();
                    settle();
                    if (start == Start::LoadingThenSignedIn) {
                        account.setStatus(Account::Status::SignedIn);
                        settle();
                    }
                    ASSERT_EQ(window.size(), first);
                    const auto pushedDown = [&]() -> QWidget* {
                        if (RootView* root = rootOf(*window.gate()))
                            return root->page()->findChild<PageHeader*>();
                        return window.gate()->content();
                    };
                    expectWhole(window, pushedDown());
                    if (first == sizes.front() || first == sizes.back()) {
                        ASSERT_TRUE(window.grab().toImage().save(
                            folder + u"/notice-fits-"_s + shown.name + u'-' + QString::number(int(start)) + u'-' +
                            QString::number(first.width()) + u'-' + suffix + u".png"_s));
                    }
                    // Then to every other size and back.
                    for (const QSize next : {sizes.back(), sizes.front(), first}) {
                        SCOPED_TRACE(testing::Message() << "resized to " << next.width());
                        window.resize(next);
                        settle();
                        ASSERT_EQ(window.size(), next);
                        expectWhole(window, pushedDown());
                    }
                }
            }
        }
    }
}

}  // namespace
