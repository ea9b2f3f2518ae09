// The quality the Recording page shows as chosen by default, against what a real recording of the screen
// measures: on a desktop of its own (Xvfb of 2560 x 1440 with openbox), shown once as a monitor of that
// size and once as one of 1440 x 900, the size of a laptop's screen.
#include "SettingsFixture.h"

#include "capture/MediaFixtures.h"
#include "capture/SplitDesktop.h"
#include "platform/ScreenSource.h"
#include "recording/DesktopRecorders.h"
#include "settings/RecordingSettings.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane::test {
namespace {

// Qt's screens once the monitors are as asked: one of the given size at the origin.
bool oneScreenOf(QSize size)
{
    return QTest::qWaitFor([size] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        return screens.size() == 1 && screens.first()->geometry() == QRect(QPoint(0, 0), size);
    }, 10000);
}

class ChosenIsChoosable : public SettingsFixture {
protected:
    ChosenIsChoosable()
    {
        // Silent and at once: only the picture matters here.
        defaults.set(u"recording.countdown"_s, QVariant::fromValue<qint64>(0));
        defaults.set(u"recording.microphone"_s, false);
        defaults.set(u"recording.systemAudio"_s, false);
    }

    // A recording controller over the real screen and the real screen recorder.
    RecordingController& onTheDesktop()
    {
        RecordingControllerEnvironment environment{defaults,
                                                   Clock::system(),
                                                   *desktop,
                                                   audio,
                                                   permissions,
                                                   cameras,
                                                   bubble,
                                                   root.path() + u"/Recordings"_s,
                                                   screenRecorderFactory(audio, *desktop, Clock::system()),
                                                   {}};
        m_controller = std::make_unique<RecordingController>(std::move(environment));
        m_controller->setOnSaved([this](const QString& path, const QString&) { saved << path; });
        m_controller->setOnFeedback([this](const QString& text) { feedback << text; });
        return *m_controller;
    }

    // The quality picker of the Recording page over that controller.
    MenuPicker* qualityPicker()
    {
        SettingsEnvironment settings = environment();
        settings.recording = m_controller.get();
        storeSettingsPage(defaults, SettingsPage::Recording);
        m_view = std::make_unique<SettingsView>(settings);
        m_view->resize(1100, 760);
        m_view->show();
        settleView();
        auto* page = qobject_cast<RecordingSettings*>(m_view->content());
        return page ? page->qualityPicker() : nullptr;
    }

    // A second of the whole screen, saved; the file's path.
    QString recordTheScreen(RecordingController& subject)
    {
        subject.toggle();
        subject.choose(RecordingMode::Screen);
        if (subject.options().isEmpty())
            return {};
        subject.select(subject.options().constFirst());
        subject.record();
        if (!QTest::qWaitFor([&] { return subject.state().is(RecordingState::Kind::Recording); }, 20000))
            return {};
        QTest::qWait(1000);  // a second of pictures; nothing is measured against this time
        subject.stop();
        if (!QTest::qWaitFor([&] { return subject.isIdle(); }, 60000) || saved.isEmpty())
            return {};
        return saved.constLast();
    }

    // The page and the controller go, for the next screen.
    void drop()
    {
        m_view.reset();
        m_controller.reset();
        saved.clear();
        feedback.clear();
    }
    void TearDown() override { drop(); }

    std::unique_ptr<ScreenSource> desktop = makeScreenSource();
    QStringList saved;
    QStringList feedback;

private:
    std::unique_ptr<RecordingController> m_controller;
    std::unique_ptr<SettingsView> m_view;
};

TEST_F(ChosenIsChoosable, TheDefaultQualityIsOnAndSaysWhatARecordingOfTheScreenMeasures)
{
    ASSERT_TRUE(desktop->isAvailable());
    const struct {
        const char* name;
        QSize screen;
        QSize recorded;
    } cases[] = {
        {"a screen above 1080p", {2560, 1440}, {1920, 1080}},
        {"a screen below 1080p", {1440, 900}, {1440, 900}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The one output shows a monitor of that size, which becomes Qt's one screen.
        QProcess xrandr;
        xrandr.setStandardOutputFile(QProcess::nullDevice());
        xrandr.start(u"xrandr"_s, {u"--setmonitor"_s, u"Monitor%1"_s.arg(row.screen.height()),
                                   u"%1/600x%2/340+0+0"_s.arg(row.screen.width()).arg(row.screen.height()),
                                   u"screen"_s});
        ASSERT_TRUE(xrandr.waitForFinished(10000));
        ASSERT_EQ(xrandr.exitCode(), 0);
        ASSERT_TRUE(oneScreenOf(row.screen));
        defaults.remove(u"recording.quality"_s);
        RecordingController& subject = onTheDesktop();
        ASSERT_EQ(subject.quality(), RecordingQuality::Fhd);

        MenuPicker* picker = qualityPicker();
        ASSERT_NE(picker, nullptr);
        const std::optional<qsizetype> current = picker->currentIndex();
        ASSERT_TRUE(current);
        EXPECT_TRUE(picker->items().at(*current).enabled) << picker->currentText().toStdString();
        const QString shown = picker->currentText();

        const QString file = recordTheScreen(subject);
        ASSERT_FALSE(file.isEmpty()) << feedback.join(u" | "_s).toStdString();
        const std::optional<Probe> probed = test::probe(file);  // the fixture has a probe of its own
        ASSERT_TRUE(probed);
        const QList<ProbedStream> video = probed->ofType(AVMEDIA_TYPE_VIDEO);
        ASSERT_EQ(video.size(), 1);
        const QSize measured(video.first().width, video.first().height);
        EXPECT_EQ(measured, row.recorded);
        // What the page said the default records is what the file holds.
        const int side = std::min(measured.width(), measured.height());
        EXPECT_EQ(shown.toStdString(), (side == 1080 ? u"1080p"_s : u"1080p — records at %1p"_s.arg(side)).toStdString());
        drop();
    }
}

}  // namespace
}  // namespace corvane::test

int main(int argc, char** argv)
{
    return corvane::test::runOnWholeDesktop(argc, argv, 2560, 1440);
}
