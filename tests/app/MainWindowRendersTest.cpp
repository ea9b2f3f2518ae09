// Offscreen renders of the main window, signed out and signed in, in both appearances.
#include "MainWindowTesting.h"

#include "FakeAccountAccess.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QDir>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Renders of the sign-in screen and the signed-in window with each section, light and dark, for
// people to look at; the checks only pin the backgrounds.
TEST_F(MainWindowTest, RendersTheSignInScreenAndEachSection)
{
    const QString folder = QStringLiteral(RENDER_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
        FakeAccountAccess account;
        AppRouter router;
        MainWindow window(router, account, RootEnvironment{});
        setAppearance(&window, appearance);
        window.show();
        AuthView* auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        auth->emailField()->setText(u"ana@example.org"_s);
        auth->passwordField()->setText(u"secret words"_s);
        QImage image = window.grab().toImage();
        ASSERT_TRUE(image.save(folder + u"/sign-in-"_s + suffix + u".png"_s));
        const QColor surface = Theme::Colors::surface.resolve(appearance);
        EXPECT_NEAR(image.pixelColor(5, 5).lightness(), surface.lightness(), 40);

        auth->link(u"Create an account"_s)->click();
        auth->accountLinkFailed(QVariant(Account::confirmLinkFailed));
        auth->link(u"Create an account"_s)->click();
        auth->nameField()->setText(u"Ana Lima"_s);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/sign-up-"_s + suffix + u".png"_s));
        for (QLabel* label : auth->findChildren<QLabel*>()) {  // wrapped lines are never cut off
            if (label->isVisible() && label->wordWrap())
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        auth->link(u"Already have an account? Sign in"_s)->click();
        auth->accountLinkFailed(QVariant(Account::resetLinkFailed));
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/sign-in-error-"_s + suffix + u".png"_s));

        // A reset link's session: the new-password form in the same window as the other sign-in
        // screens, its title whole.
        account.setNeedsNewPassword(true);
        account.setStatus(Account::Status::SignedIn);
        QCoreApplication::processEvents();
        auth = authOf(*window.gate());
        ASSERT_NE(auth, nullptr);
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/new-password-"_s + suffix + u".png"_s));
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        for (QLabel* label : auth->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == u"Choose a new password"_s) {
                EXPECT_TRUE(label->wordWrap());
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            }
        }
        account.setNeedsNewPassword(false);
        account.setStatus(Account::Status::SignedOut);
        QCoreApplication::processEvents();

        account.setStatus(Account::Status::SignedIn);
        for (AppSection section : allAppSections) {
            router.setSection(section);
            QCoreApplication::processEvents();
            image = window.grab().toImage();
            ASSERT_TRUE(image.save(folder + u"/window-"_s + title(section).toLower() + u'-' + suffix + u".png"_s));
            EXPECT_LT(image.pixelColor(600, 600).lightness(), 80);  // dark in both appearances
        }
        rootOf(*window.gate())->setSidebarCollapsed(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window.grab().toImage().save(folder + u"/window-collapsed-"_s + suffix + u".png"_s));
    }
}

}  // namespace
}  // namespace corvane::test
