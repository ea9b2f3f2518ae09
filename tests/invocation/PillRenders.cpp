/*
 * Renders the pill in fixed states and saves PNG pictures of it, with the checks limited to
 * folders, files and the presence of a transition. The first test drives a hidden view, where
 * state changes land at once, and steps the clock and bars by hand. The second shows the view,
 * because transitions run only there, and stops their animations part-way. Both put a pinned clock
 * into the view before changing the model, then pass the view to one shared function that composes
 * and writes the image.
 */
#include "invocation/ListeningModel.h"
#include "invocation/PillViews.h"

#include "ui/Appearance.h"
#include "ui/Theme.h"

#include <QDir>
#include <QPainter>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

// One picture: the name becomes part of the file name, and setUp changes a model that a view is
// already following.
struct PillScene {
    const char* name;
    std::function<void(ListeningModel&)> setUp;
    float level = 0;
};

// The view over a desktop-like backdrop, at twice the pixel density, saved for a person to look at.
void saveRender(PillView& view, Appearance appearance, const QString& name)
{
    const QString folder = QStringLiteral(CORVANE_PILL_RENDER_DIR);
    // ASSERT_TRUE returns from this function only, so after a failure here the calling test goes
    // on to its next picture.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString suffix = appearance == Appearance::Light ? u"light"_s : u"dark"_s;
    // With a ratio of 2, drawing stays in the view's own units: a 520 x 220 view fills 1040 x 440
    // pixels.
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window's background, so the image stays transparent around
    // the pill and the backdrop shows through.
    view.render(&image, {}, {}, QWidget::DrawChildren);
    QImage composed(image.size(), QImage::Format_RGB32);
    composed.setDevicePixelRatio(2);
    composed.fill(appearance == Appearance::Light ? QColor(0xE8, 0xE6, 0xE1) : QColor(0x26, 0x28, 0x2C));
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&composed);
        painter.setPen(QColor(appearance == Appearance::Light ? 0xB0B0B0 : 0x50545A));
        for (int x = 0; x < 520; x += 40)
            painter.drawLine(x, 0, x, 220);
        painter.drawImage(QPointF(0, 0), image);
    }
    // The three-argument arg() replaces all markers in one pass, giving for example
    // pill-processing-dark.png.
    const QString path = QStringLiteral("%1/pill-%2-%3.png").arg(folder, name, suffix);
    EXPECT_TRUE(composed.save(path)) << path.toStdString();
}

// Every state of the pill over a desktop-like backdrop, at twice the pixel density, for a person to look at.
TEST(PillRenders, EveryStateInBothAppearances)
{
    // A pinned time keeps the elapsed label and the time-driven drawing independent of when the
    // test runs.
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0, 0, 250), Qt::UTC);
    const PillScene scenes[] = {
        {"listening-push-to-talk", [&](ListeningModel& m) {
             m.setState(PillState::listening(false));
             m.setStartedAt(now.addSecs(-7));
             m.setMicActive(true);
             m.setLevel(0.8f);
         }},
        {"listening-starting-mic", [&](ListeningModel& m) {
             // The level is set while the microphone is not active, the case in which the bars are
             // dimmed.
             m.setState(PillState::listening(false));
             m.setLevel(0.8f);
         }},
        {"listening-hands-free", [&](ListeningModel& m) {
             m.setState(PillState::listening(true));
             // 3725 seconds is 1 hour, 2 minutes and 5 seconds, so this covers an elapsed time
             // past the hour.
             m.setStartedAt(now.addSecs(-3725));
             m.setMicActive(true);
             m.setLevel(0.5f);
         }},
        {"processing", [&](ListeningModel& m) { m.setState(PillState::processing()); }},
        {"idle-toast", [&](ListeningModel& m) { m.setToast(PillToast(u"Copied to the clipboard"_s)); }},
        {"listening-toast-above", [&](ListeningModel& m) {
             m.setState(PillState::listening(true));
             m.setMicActive(true);
             m.setLevel(0.3f);
             m.setToast(PillToast(u"Microphone was still starting. Hold a little longer."_s));
         }},
        {"processing-toast-below-ring", [&](ListeningModel& m) {
             m.setState(PillState::processing());
             m.setToastBelow(true);
             m.setToast(PillToast(u"Dictation cancelled"_s, u"Undo"_s, 4.0));
         }},
        {"idle-toast-long", [&](ListeningModel& m) {
             m.setToast(PillToast(u"Corvane's own windows can't be picked. Capture an area or the screen instead"_s));
         }},
        {"idle-toast-kept-for-retry", [&](ListeningModel& m) {
             m.setToast(PillToast(u"Couldn't transcribe. Your audio is saved: retry it in Dictation."_s));
         }},
        {"idle-toast-stopped-link-copied", [&](ListeningModel& m) {
             m.setToast(PillToast(u"Recording stopped because the recorded window closed. Link copied. Paste it anywhere."_s));
         }},
        {"idle-toast-stopped-link-copied-folder", [&](ListeningModel& m) {
             m.setToast(PillToast(u"Recording stopped because the recorded window closed. Link copied. Paste it anywhere. "
                                  u"Saved to Videos."_s));
         }},
        {"processing-toast-long-with-button", [&](ListeningModel& m) {
             m.setState(PillState::processing());
             m.setToast(PillToast(u"Recording stopped because the recorded window closed. Saved to your account"_s,
                                  u"Undo"_s, 4.0));
         }},
        {"listening-toast-fitted-left-edge", [&](ListeningModel& m) {
             m.setState(PillState::listening(false));
             m.setMicActive(true);
             m.setLevel(1.0f);
             // A centred toast needs half its width on each side. One 300 wide needs 150, so with
             // 124 on the left it moves 26 to the right.
             m.setRoom({124, 400});  // the panel at its leftmost
             m.setToast(PillToast(u"Couldn't reach the speech service"_s, u"Retry"_s));
         }},
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        for (const PillScene& scene : scenes) {
            SCOPED_TRACE(scene.name);
            // A new model and view for each picture keep one scene's state out of the next. The
            // view refers to the model, so the model is declared first and destroyed last.
            ListeningModel model;
            PillView view(model);
            setAppearance(&view, appearance);
            QDateTime clock = now;
            // The clock is captured by reference, so advancing the local variable below moves the
            // view's time as well.
            view.setClock([&clock] { return clock; });
            scene.setUp(model);
            // Let the bars and the ring run for a while, as on screen.
            QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            // The waveform does not animate in a hidden view, so its frames are stepped here: 40
            // of 16 ms take the clock 640 ms on. These images are thrown away.
            for (int frame = 0; frame < 40; ++frame) {
                clock = clock.addMSecs(16);
                if (auto* capsule = qobject_cast<ListeningCapsule*>(view.pill()))
                    capsule->waveform()->nextFrame();
                image.fill(Qt::transparent);
                view.render(&image, {}, {}, QWidget::DrawChildren);
            }
            // Only a toast with a countdown has a ring to move. Three tenths of a 4 second
            // countdown is 1200 ms, which leaves the ring partly drained.
            if (ToastView* toast = view.toastView(); toast && toast->countdown())
                toast->countdown()->setCurrentTime(toast->countdown()->duration() * 3 / 10);
            saveRender(view, appearance, QLatin1String(scene.name));
        }
    }
}

// Frames half-way through the pill's transitions, on a shown view.
TEST(PillRenders, TransitionsHalfWay)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0, 0, 250), Qt::UTC);
    // A part at rest has no presence animation, and is then left as it is.
    auto seek = [](const QWidget* part, int milliseconds) {
        if (QVariantAnimation* animation = PillView::presenceAnimation(part))
            animation->setCurrentTime(milliseconds);
    };
    // Brings every part to rest. 1000 ms is beyond both the 300 ms morph and the 220 ms toast
    // entrance, and setCurrentTime stops at the end. The list is a copy, so parts may leave the
    // view's own list meanwhile.
    auto settle = [&](PillView& view) {
        QList<QWidget*> parts = view.leaving();
        parts << view.pill() << view.sideToast();
        for (QWidget* part : parts)
            seek(part, 1000);
    };
    struct Transition {
        const char* name;
        std::function<void(ListeningModel&, PillView&)> run;
    };
    const Transition transitions[] = {
        {"enter-listening", [&](ListeningModel& m, PillView& v) {
             m.setMicActive(true);
             m.setLevel(0.8f);
             m.setStartedAt(now.addSecs(-2));
             m.setState(PillState::listening(true));
             // 110 of the 300 ms is about a third of the time, but the morph curve is by then a
             // little past half.
             seek(v.pill(), 110);
         }},
        {"morph-listening-to-processing", [&](ListeningModel& m, PillView& v) {
             m.setMicActive(true);
             m.setLevel(0.8f);
             m.setState(PillState::listening(false));
             // Without this the capsule would start leaving from the presence it had reached,
             // barely visible, instead of from full size.
             settle(v);
             m.setState(PillState::processing());
             // The old capsule and the new one move at the same time, so both are set to the same
             // moment.
             for (QWidget* part : v.leaving())
                 seek(part, 110);
             seek(v.pill(), 110);
         }},
        {"toast-entering-beside", [&](ListeningModel& m, PillView& v) {
             m.setState(PillState::processing());
             // The capsule is at rest first, so only the toast is moving in the picture.
             settle(v);
             m.setToast(PillToast(u"Dictation cancelled"_s, u"Undo"_s, 4.0));
             seek(v.sideToast(), 60);
         }},
    };
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        for (const Transition& transition : transitions) {
            SCOPED_TRACE(transition.name);
            ListeningModel model;
            PillView view(model);
            setAppearance(&view, appearance);
            view.setClock([&now] { return now; });
            // The view must be shown before the change, since a hidden one goes straight to the
            // end state.
            view.show();
            transition.run(model, view);
            // Guards against saving a picture of a view that has already come to rest. No events
            // are processed after the seek, so the animations stay where they were put.
            ASSERT_TRUE(view.isTransitioning());
            saveRender(view, appearance, u"transition-"_s + QLatin1String(transition.name));
        }
    }
}

}  // namespace
}  // namespace corvane
