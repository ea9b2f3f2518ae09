/*
 * Checks the conversion of UTC moments to local time, the grouping of records by local day and the
 * titles and formats written for those days. The fixture pins the process to New York time and a
 * US English locale, then puts both back, because day boundaries and expected texts depend on
 * them. Dates pass through the conversion or the grouping and are compared with Qt's own answer or
 * with literal days and names. The last test hands its locales over directly and so runs without
 * the fixture.
 */
#include "ui/ListFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <ctime>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// A fixed time zone (with a daylight-saving change in March) and an English locale.
class ByDayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old zone and default locale are read before either is replaced, since TearDown has
        // only these copies to restore from.
        m_zone = qgetenv("TZ");
        // An unset TZ and an empty one both read as an empty array, so whether it was set is kept
        // apart.
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "America/New_York");
        // The C library keeps its zone data from the last read of TZ; without this call it could
        // go on using the former zone.
        tzset();
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        if (m_hadZone)
            qputenv("TZ", m_zone);
        else
            qunsetenv("TZ");
        tzset();
        QLocale::setDefault(m_locale);
    }

    static QDateTime local(int year, int month, int day, int hour, int minute)
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute));
    }

private:
    QByteArray m_zone;
    bool m_hadZone = false;
    QLocale m_locale;
};

struct Item {
    QString name;
    QDateTime date;
};

// Reduces records to their names in order, so one comparison checks both which records a group
// holds and their sequence.
QStringList names(const QList<Item>& items)
{
    QStringList result;
    for (const Item& item : items)
        result.append(item.name);
    return result;
}

}  // namespace

TEST_F(ByDayTest, LocalTimesAgreeWithToLocalTimeAcrossTheClockChanges)
{
    // Every 20 minutes from late February to mid-November, newest first as lists hold them, then once
    // more out of order: both daylight-saving changes of the year, each stretch looked up once.
    QList<QDateTime> dates;
    const QDateTime start(QDate(2025, 11, 15), QTime(6, 30), Qt::UTC);
    // 3 * 24 * 265 steps of 1200 seconds reach back 265 days, from 15 November to 23 February, and
    // so pass both clock changes.
    for (int step = 0; step < 3 * 24 * 265; ++step)
        dates.append(start.addSecs(-qint64(step) * 1200));
    // 07:00 UTC on 9 March is the moment 02:00 becomes 03:00. On 2 November 05:59 UTC reads 01:59
    // and 06:00 UTC reads 01:00, so the local clock steps back between the two.
    dates.append({start.addDays(-120), start, QDateTime(QDate(2025, 3, 9), QTime(7, 0), Qt::UTC),
                  QDateTime(QDate(2025, 11, 2), QTime(6, 0), Qt::UTC), QDateTime(QDate(2025, 11, 2), QTime(5, 59), Qt::UTC)});
    // One object converts the whole run, so an offset wrongly carried over from an earlier date
    // shows up as a mismatch.
    LocalTimes local;
    for (const QDateTime& date : dates) {
        const QDateTime expected = date.toLocalTime();
        const QDateTime made = local.of(date);
        // Date and time are compared as read off the clock: comparing the QDateTime values would
        // compare moments, and a result still in UTC would pass.
        ASSERT_EQ(made.date(), expected.date()) << date.toString(Qt::ISODate).toStdString();
        ASSERT_EQ(made.time(), expected.time()) << date.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(ByDayTest, GroupsByLocalDayNewestFirst)
{
    const QList<Item> items = {
        {u"late"_s, local(2025, 3, 8, 23, 59)},
        {u"early"_s, local(2025, 3, 9, 0, 1)},  // the day clocks go forward
        {u"first of two"_s, local(2025, 3, 9, 12, 0)},
        {u"second of two"_s, local(2025, 3, 9, 12, 0)},
        {u"morning"_s, local(2025, 3, 8, 8, 0)},
        {u"utc evening"_s, QDateTime(QDate(2025, 3, 9), QTime(3, 0), Qt::UTC)},  // 22:00 on the 8th here
    };
    const auto groups = ByDay::group(items, &Item::date);
    // Stops here on a wrong count, as the lines below index both groups.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0).day, local(2025, 3, 9, 0, 0));
    // The two noon records share one time and must keep their input order, while the later noon
    // pair moves ahead of 00:01.
    EXPECT_EQ(names(groups.at(0).records), (QStringList{u"first of two"_s, u"second of two"_s, u"early"_s}));
    EXPECT_EQ(groups.at(1).day, local(2025, 3, 8, 0, 0));
    EXPECT_EQ(names(groups.at(1).records), (QStringList{u"late"_s, u"utc evening"_s, u"morning"_s}));

    EXPECT_TRUE(ByDay::group(QList<Item>{}, &Item::date).isEmpty());
}

TEST_F(ByDayTest, TitlesAreTodayYesterdayOrWeekdayAndDateWithoutYear)
{
    // A fixed reference moment keeps the expected titles independent of the day the test runs. The
    // calendar day decides, not the hours elapsed: 23:59 on the 4th is under eleven hours before
    // this, yet is Yesterday.
    const QDateTime now = local(2025, 3, 5, 10, 30);
    const struct {
        QDateTime date;
        QString title;
    } cases[] = {
        {now, u"Today"_s},
        {local(2025, 3, 5, 0, 0), u"Today"_s},
        {local(2025, 3, 5, 23, 59), u"Today"_s},
        {local(2025, 3, 4, 0, 0), u"Yesterday"_s},
        {local(2025, 3, 4, 23, 59), u"Yesterday"_s},
        {local(2025, 3, 3, 23, 59), u"Monday, March 3"_s},
        {local(2024, 3, 3, 9, 0), u"Sunday, March 3"_s},
        {local(2025, 12, 25, 9, 0), u"Thursday, December 25"_s},
        {QDateTime(QDate(2025, 3, 5), QTime(2, 0), Qt::UTC), u"Yesterday"_s},  // 21:00 on the 4th here
    };
    for (const auto& [date, title] : cases) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ByDay::title(date, now), title);
    }
    // The reference moment can be left out, and the title is then judged against the present.
    EXPECT_EQ(ByDay::title(QDateTime::currentDateTime()), u"Today"_s);
}

TEST(ByDay, DayFormatDropsTheYearInOtherLocalesToo)
{
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Spanish, QLocale::Spain),
                                  QLocale(QLocale::French, QLocale::France)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const QString format = ByDay::dayFormat(locale);
        EXPECT_FALSE(format.contains(u'y'));
        const QString text = locale.toString(QDate(2025, 3, 3), format);
        EXPECT_FALSE(text.contains(u"2025"_s));
        // Day 1 is Monday in Qt, and 3 March 2025 is a Monday. Case is ignored because locales
        // differ in how they capitalise day names.
        EXPECT_TRUE(text.contains(locale.dayName(1, QLocale::LongFormat), Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_TRUE(text.contains(u'3'));
    }
}
