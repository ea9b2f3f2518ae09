/*
 * Gives capture tests a CaptureController whose screen, clock, settings and folders belong to the
 * test. The controller is built on the first call of controller(), so a test sets up the source,
 * the defaults and failEncoding before that call. From then on the controller's callbacks write
 * into the public records, which the test reads; reset() drops both for another round.
 */
#pragma once

#include "capture/CaptureController.h"
#include "foundation/Clock.h"
#include "foundation/Defaults.h"
#include "support/Async.h"
#include "support/FakeScreenSource.h"

#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {

using namespace Qt::StringLiterals;

// A controller over a fake screen, a manual clock and its own folders; the callbacks record.
class CaptureFixture : public ::testing::Test {
protected:
    CaptureFixture()
    {
        // One screen of 400 by 300 at scale 1.0 is there from the start; a test may replace the
        // list.
        source.displayList = {{7, u"A"_s, QRect(0, 0, 400, 300), 1.0, true}};
    }

    CaptureController& controller()
    {
        if (!m_controller) {
            CaptureController::Environment environment{defaults, clock, source, libraryFolder, {}, {}, {}};
            environment.shutter = [this] { ++shutters; };
            environment.clipboard = [this](QMimeData* data) {
                // The callback owns the data it is handed, so it copies out the PNG bytes and the
                // formats before deleting it.
                clipboard.append(data->data(u"image/png"_s));
                clipboardFormats = data->formats();
                delete data;
            };
            // Read once, while the controller is built: changing failEncoding later has no effect
            // until after reset(). An empty byte array stands for a picture that could not be
            // encoded.
            if (failEncoding)
                environment.encodePNG = [](const QImage&) { return QByteArray(); };
            m_controller = std::make_unique<CaptureController>(std::move(environment));
            m_controller->setOnFeedback([this](const QString& text) { feedback.append(text); });
            m_controller->setOnSaved(
                [this](const QString& path, const std::optional<QString>& app) { saved.append({path, app}); });
        }
        return *m_controller;
    }

    // A fresh controller and records, for the next row of a table.
    void reset()
    {
        // The controller goes first, so nothing can call back into the records while they are
        // cleared. The folders, defaults, clock, source and failEncoding carry over to the next
        // row.
        m_controller.reset();
        shutters = 0;
        clipboard.clear();
        feedback.clear();
        saved.clear();
    }

    // Everything the controller calls back into is declared before it.
    QTemporaryDir dir;
    QString libraryFolder = dir.filePath(u"library"_s);
    Defaults defaults{dir.filePath(u"defaults.json"_s)};
    ManualClock clock{QDateTime(QDate(2025, 3, 4), QTime(9, 15, 2), Qt::LocalTime)};
    FakeScreenSource source;
    bool failEncoding = false;
    int shutters = 0;
    QList<QByteArray> clipboard;
    QStringList clipboardFormats;
    QStringList feedback;
    QList<QPair<QString, std::optional<QString>>> saved;

private:
    std::unique_ptr<CaptureController> m_controller;
};

}  // namespace corvane::test
