// Russian date texts of the archive panel.

#include "service/russiandates.h"
#include "support/testenvironment.h"

// Compares day and month texts and weekday names with fixed Russian strings, including input
// outside the valid ranges.
class TestRussianDates : public QObject
{
    Q_OBJECT

private slots:
    // The seven dates fall on seven different weekdays, so every weekday name is checked once.
    void dates_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("weekday");
        QTest::newRow("14 December") << QDate(2020, 12, 14) << "14 декабря" << "понедельник";
        QTest::newRow("1 January") << QDate(2019, 1, 1) << "1 января" << "вторник";
        // Needs a leap year: the same day in 2023 would be an invalid date.
        QTest::newRow("29 February") << QDate(2024, 2, 29) << "29 февраля" << "четверг";
        QTest::newRow("9 May") << QDate(2025, 5, 9) << "9 мая" << "пятница";
        QTest::newRow("31 August") << QDate(2024, 8, 31) << "31 августа" << "суббота";
        QTest::newRow("3 March") << QDate(2024, 3, 3) << "3 марта" << "воскресенье";
        QTest::newRow("17 July") << QDate(2024, 7, 17) << "17 июля" << "среда";
    }

    void dates()
    {
        QFETCH(QDate, date);
        QFETCH(QString, text);
        QFETCH(QString, weekday);
        QCOMPARE(formatRussianDate(date), text);
        // dayOfWeek() counts from 1 for Monday to 7 for Sunday.
        QCOMPARE(russianWeekdayName(date.dayOfWeek()), weekday);
    }

    void everyMonthInTheGenitive()
    {
        const QStringList months = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
        // Day 5 also shows that a single digit gets no leading zero: month 3 gives "5 марта", from
        // position 2 of the list.
        for (int m = 1; m <= 12; ++m)
            QCOMPARE(formatRussianDate(QDate(2023, m, 5)), QStringLiteral("5 ") + months.at(m - 1));
    }

    void outsideTheRanges()
    {
        // An invalid date gives an empty text. So do 0 and 8, the numbers just outside 1 to 7, and
        // a negative one.
        QCOMPARE(formatRussianDate(QDate()), QString());
        for (int day : {0, 8, -1})
            QCOMPARE(russianWeekdayName(day), QString());
    }
};

BRENVIK_TEST_MAIN(TestRussianDates)
#include "tst_russiandates.moc"
