#pragma once

// What the main window's tests share: animations off, and the sign-in form or the signed-in root view
// the window's gate shows.
#include "app/AccountGate.h"
#include "app/AuthView.h"
#include "app/RootView.h"
#include "ui/Motion.h"

#include <gtest/gtest.h>

namespace corvane::test {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { Motion::setEnabled(false); }
    void TearDown() override { Motion::setEnabled(true); }
};

inline AuthView* authOf(const AccountGate& gate)
{
    return qobject_cast<AuthView*>(gate.content());
}

inline RootView* rootOf(const AccountGate& gate)
{
    return qobject_cast<RootView*>(gate.content());
}

}  // namespace corvane::test
