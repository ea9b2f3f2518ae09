#pragma once

#include "foundation/AppPaths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::test {

// Points AppPaths at a fresh temporary folder for the length of one test.
class TemporaryRoot {
public:
    TemporaryRoot() { AppPaths::setRootOverride(m_folder.path()); }
    ~TemporaryRoot() { AppPaths::setRootOverride({}); }
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

// Base fixture for tests that touch the application's folders.
class WithTemporaryRoot : public ::testing::Test {
protected:
    TemporaryRoot root;
};

}  // namespace corvane::test
