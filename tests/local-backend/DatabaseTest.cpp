// The server's database: statements of one SQL are compiled once and handed out again, each use
// starting afresh.

#include "data/Database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane::localbackend {
namespace {

class DatabaseStatements : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QString error;
        database = Database::open(folder.filePath(QStringLiteral("data.sqlite")), &error);
        ASSERT_TRUE(database) << error.toStdString();
        database->exec("CREATE TABLE numbers (n INTEGER NOT NULL); INSERT INTO numbers VALUES (1), (2), (3);");
    }

    // Declared before the database so that it is destroyed after it: the file is closed before its
    // folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
};

const QString above = QStringLiteral("SELECT n FROM numbers WHERE n > ? ORDER BY n");

// Reads on from wherever the statement stands, so a row already stepped to is not included.
std::vector<qint64> rest(Statement& statement)
{
    std::vector<qint64> values;
    while (statement.step())
        values.push_back(statement.integer(0));
    return values;
}

TEST_F(DatabaseStatements, TwoUsesOfOneSqlAtOnceRunApart)
{
    const auto lock = database->lock();
    Statement outer = database->prepare(above);
    outer.bind(1, qint64(0));
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.integer(0), 1);
    {
        // The outer use is still on row 1 here. Were both to share one compiled statement, this
        // bind and these steps would disturb it, and the outer could not go on to 2 and 3.
        Statement inner = database->prepare(above);
        inner.bind(1, qint64(1));
        EXPECT_EQ(rest(inner), (std::vector<qint64>{2, 3}));
    }
    EXPECT_EQ(rest(outer), (std::vector<qint64>{2, 3}));
}

TEST_F(DatabaseStatements, AStatementLeftMidwayIsHandedOutAgainFromTheStartWithNothingBound)
{
    const auto lock = database->lock();
    {
        // Left on row 2 with 1 still bound. Resuming it would give 3, and restarting with the old
        // value would give 2 and 3; only a cleared binding gives no rows.
        Statement first = database->prepare(above);
        first.bind(1, qint64(1));
        ASSERT_TRUE(first.step());
    }
    Statement again = database->prepare(above);
    EXPECT_EQ(rest(again), (std::vector<qint64>{})) << "NULL bound: no row is above it";
    again.reset();
    again.bind(1, qint64(2));
    EXPECT_EQ(rest(again), (std::vector<qint64>{3}));
}

}  // namespace
}  // namespace corvane::localbackend
