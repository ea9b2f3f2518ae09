// A fresh start against the local backend: whether it has a language-model service is asked at sign-in,
// and the "Auto summary" rows of the notetaker and recording pages say so before any summary has failed.
#include "SettingsFixture.h"

#include "backend/Credentials.h"
#include "pages/LanguageModelNote.h"
#include "settings/SettingRow.h"
#include "speech/LanguageModelStatus.h"
#include "support/Async.h"
#include "support/LocalBackend.h"

#include <QFile>
#include <QLabel>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

class LanguageModelAtStart : public SettingsFixture {
protected:
    void signIn(const LocalBackend& server)
    {
        ASSERT_TRUE(server.isRunning()) << server.errorString().toStdString();
        backend = {server.baseUrl(), server.publishableKey(), server.siteUrl(), {}};
        ASSERT_TRUE(accountSettled());
        const Result<bool> signedUp =
            runToCompletion(account().signUp(u"Ann Lee"_s, u"ann@example.org"_s, u"a long pass phrase"_s));
        ASSERT_TRUE(signedUp.ok()) << signedUp.error().detail.toStdString();
        ASSERT_EQ(account().status(), Account::Status::SignedIn);
        credentials = std::make_unique<Credentials>(client().auth(), Clock::system(), server.baseUrl(),
                                                    server.publishableKey());
    }

    // Whether each "Auto summary" row shows the line, with the words the notes and Recordings use.
    std::vector<bool> linesShown()
    {
        std::vector<bool> shown;
        for (const SettingsPage page : {SettingsPage::Notetaker, SettingsPage::Recording}) {
            SCOPED_TRACE(int(page));
            storeSettingsPage(defaults, page);
            SettingsView& view = showView();
            QWidget* content = view.content();
            EXPECT_NE(content, nullptr);
            if (!content)
                return {};
            const QList<LanguageModelNote*> notes = content->findChildren<LanguageModelNote*>();
            EXPECT_EQ(notes.size(), 1);
            if (notes.size() != 1)
                return {};
            const auto* row = qobject_cast<SettingRow*>(notes.first()->parentWidget());
            EXPECT_TRUE(row && row->title() == u"Auto summary"_s);
            const auto* text = notes.first()->findChild<QLabel*>(u"languageModelNoteText"_s);
            EXPECT_TRUE(text && text->text() == LanguageModelStatus::explanation());
            shown.push_back(notes.first()->isVisibleTo(content));
        }
        return shown;
    }

    std::unique_ptr<Credentials> credentials;
};

TEST_F(LanguageModelAtStart, WithoutAChatServiceBothAutoSummaryRowsSayItBeforeAnyFailure)
{
    LocalBackend server;  // started without a chat service, as on a computer that has none set up
    signIn(server);
    ASSERT_FALSE(HasFatalFailure());
    notetaker();
    recording();
    LanguageModelStatus::shared().setMissing(false);  // what a fresh process knows
    const auto restore = qScopeGuard([] { LanguageModelStatus::shared().setMissing(false); });
    EXPECT_EQ(linesShown(), (std::vector<bool>{false, false}));

    runToCompletion(LanguageModelStatus::ask(*credentials));
    EXPECT_TRUE(LanguageModelStatus::shared().missing());
    EXPECT_EQ(linesShown(), (std::vector<bool>{true, true}));
}

TEST_F(LanguageModelAtStart, WithAChatServiceNothingIsSaidAndAGatewayThatDoesNotTellChangesNothing)
{
    const QString keyFile = root.path() + u"/chat-key"_s;
    {
        QFile key(keyFile);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("not a real key\n");
    }
    // Never reached: only whether one is set up counts here.
    LocalBackend server(LocalBackend::Options{
        false, {u"--chat-url"_s, u"http://127.0.0.1:9/v1/chat/completions"_s, u"--chat-key-file"_s, keyFile}});
    signIn(server);
    ASSERT_FALSE(HasFatalFailure());
    notetaker();
    recording();
    LanguageModelStatus::shared().setMissing(true);  // as a failed summary left it
    const auto restore = qScopeGuard([] { LanguageModelStatus::shared().setMissing(false); });
    runToCompletion(LanguageModelStatus::ask(*credentials));
    EXPECT_FALSE(LanguageModelStatus::shared().missing());
    EXPECT_EQ(linesShown(), (std::vector<bool>{false, false}));

    // A gateway without the route (a hosted one may have none) or out of reach: what is known stays.
    Credentials elsewhere(client().auth(), Clock::system(), server.baseUrl().resolved(QUrl(u"/nowhere/"_s)),
                          server.publishableKey());
    Credentials unreachable(client().auth(), Clock::system(), QUrl(u"http://127.0.0.1:9"_s), server.publishableKey());
    for (const bool missing : {true, false}) {
        LanguageModelStatus::shared().setMissing(missing);
        for (Credentials* asked : {&elsewhere, &unreachable}) {
            runToCompletion(LanguageModelStatus::ask(*asked));
            EXPECT_EQ(LanguageModelStatus::shared().missing(), missing);
        }
    }
}

}  // namespace
}  // namespace corvane::test
