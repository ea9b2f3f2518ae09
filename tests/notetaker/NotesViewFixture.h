/*
 * Puts a real panel over a fake note and a throwaway settings file, so a test can drive either
 * side: change the note and read the widgets, or click a widget and read the note. The panel is
 * sized and shown before the test body starts, with Motion switched off.
 */
#pragma once

#include "FakeLiveNote.h"

#include "foundation/Defaults.h"
#include "notetaker/panels/AskView.h"
#include "notetaker/panels/NoteSources.h"
#include "notetaker/panels/NotesPanel.h"
#include "notetaker/panels/NotesView.h"
#include "notetaker/panels/NotesViewParts.h"
#include "notetaker/panels/TranscriptView.h"
#include "ui/BasicViews.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::test {

// The real panel window over a fake note, shown on the offscreen platform.
class NotesViewFixture : public ::testing::Test {
protected:
    NotesViewFixture()
    {
        // The switch is shared by the whole process, so the destructor turns it back on for later
        // tests.
        Motion::setEnabled(false);
        panel = std::make_unique<NotesPanel>(note, defaults);
        panel->refreshSize();
        panel->orderFront();
    }
    ~NotesViewFixture() override { Motion::setEnabled(true); }

    [[nodiscard]] NotesView& view() const { return *panel->view(); }
    template <typename T = QWidget>
    [[nodiscard]] T* find(const QString& name) const
    {
        return panel->findChild<T*>(name);
    }
    [[nodiscard]] bool shown(const QWidget* widget) const { return widget && widget->isVisibleTo(panel.get()); }
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }
    // Makes the panel the active window, so its shortcuts (Escape, Return) apply.
    void activate()
    {
        panel->activateWindow();
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    }

    // Order matters: the defaults need the folder's path, and the panel, declared last, is
    // destroyed before the note and defaults it was given.
    QTemporaryDir folder;
    Defaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    FakeLiveNote note;
    std::unique_ptr<NotesPanel> panel;
};

}  // namespace corvane::test
