#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <functional>
#include <utility>

namespace corvane {

template <typename T>
struct DayGroup {
    QDateTime day;  // the first moment of that day in the local time zone
    QList<T> records;
};

// The local time of many dates in a row, as toLocalTime() gives it: the zone's offset is looked up once
// for each stretch between its transitions, where toLocalTime() looks it up for every date (the cost of
// opening a list of thousands).
class LocalTimes {
public:
    explicit LocalTimes(QTimeZone zone = QTimeZone::systemTimeZone()) : m_zone(std::move(zone)) {}
    [[nodiscard]] QDateTime of(const QDateTime& date);
    // of(date).date(), without making the local date and time.
    [[nodiscard]] QDate dayOf(const QDateTime& date);

private:
    void lookUp(const QDateTime& date);

    QTimeZone m_zone;
    qint64 m_from = 1;  // milliseconds since the epoch where m_offset holds: [m_from, m_until)
    qint64 m_until = 0;
    int m_offset = 0;
};

// Lists in sections by calendar day, newest first, with the day titles.
class ByDay {
public:
    // Days newest first, records of a day newest first; records with equal dates keep their order.
    template <typename T, typename DateOf>
    [[nodiscard]] static QList<DayGroup<T>> group(const QList<T>& items, DateOf dateOf)
    {
        QList<std::pair<QDate, QList<T>>> days = groupByDate(items, std::move(dateOf));
        QList<DayGroup<T>> groups;
        groups.reserve(days.size());
        for (auto& [day, records] : days)
            groups.append({day.startOfDay(), std::move(records)});
        return groups;
    }

    // As group(), each day given by its local date: a list that shows a few days' titles need not work
    // out the first moment of every day.
    template <typename T, typename DateOf>
    [[nodiscard]] static QList<std::pair<QDate, QList<T>>> groupByDate(const QList<T>& items, DateOf dateOf)
    {
        QMap<QDate, QList<T>> byDate;  // ascending; read backwards for newest first
        LocalTimes local;
        // Records come mostly newest first already: a run of one day goes to its list without a look-up.
        QDate lastDay;
        QList<T>* lastList = nullptr;
        for (const T& item : items) {
            const QDate day = local.dayOf(std::invoke(dateOf, item));
            if (!lastList || day != lastDay) {
                lastList = &byDate[day];
                lastDay = day;
            }
            lastList->append(item);
        }
        const auto newer = [&dateOf](const T& a, const T& b) { return std::invoke(dateOf, a) > std::invoke(dateOf, b); };
        QList<std::pair<QDate, QList<T>>> groups;
        groups.reserve(byDate.size());
        for (auto it = byDate.end(); it != byDate.begin();) {
            --it;
            QList<T> records = std::move(it.value());
            // A list in order already would come back as it is.
            if (!std::is_sorted(records.cbegin(), records.cend(), newer))
                std::stable_sort(records.begin(), records.end(), newer);
            groups.append({it.key(), std::move(records)});
        }
        return groups;
    }

    // "Today", "Yesterday", else the weekday, month and day in the current locale without a year.
    [[nodiscard]] static QString title(const QDateTime& date);
    [[nodiscard]] static QString title(const QDateTime& date, const QDateTime& now);
    // The current locale's long date format without its year.
    [[nodiscard]] static QString dayFormat(const QLocale& locale);
};

class ListTime {
public:
    // "45 s", "2 min", "2 min 5 s", "1 h 0 min"; negatives, NaN, infinities and values beyond a
    // 64-bit count give "0 s".
    [[nodiscard]] static QString duration(double seconds);
};

}  // namespace corvane
