/*
 * Checks the trace that apiLog() writes and apiTraceLines() returns: the form of a line, the
 * cutting of long texts, the limit of 500 lines and writing from several threads. The trace is
 * shared by the whole process and no test empties it. So a test either looks at the newest lines
 * or first writes enough to push the older ones out.
 */
#include "service/apitrace.h"
#include "support/testenvironment.h"

#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

class TestApiTrace : public QObject
{
    Q_OBJECT

private:
    static const QRegularExpression& lineFormat()
    {
        // The groups are time, thread id and text. The dot has to match line breaks too, since a
        // text with a line break in it stays one entry.
        static const QRegularExpression re(
            QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) - (\d+) - (.*)$)"),
            QRegularExpression::DotMatchesEverythingOption);
        return re;
    }

private slots:
    void cutsLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entered");
        const QString x150(150, QLatin1Char('a'));
        // 100 times b, then 51 times c: the cut keeps the first 100 characters, so no c may be
        // left before the marker.
        const QString x151 = QString(100, QLatin1Char('b')) + QString(51, QLatin1Char('c'));
        // This letter takes two bytes in UTF-8, so 150 of them are 300 bytes; kept whole, they
        // show that the limit counts characters and not bytes.
        const QString cyr150(150, QChar(0x0416));
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("150 kept") << x150 << x150;
        QTest::newRow("151 cut") << x151 << QString(100, QLatin1Char('b')) + QStringLiteral("[too long]");
        QTest::newRow("150 cyrillic kept") << cyr150 << cyr150;
        QTest::newRow("long cyrillic cut") << QString(400, QChar(0x0416))
                                           << QString(100, QChar(0x0416)) + QStringLiteral("[too long]");
        QTest::newRow("line breaks kept") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    }

    void cutsLongTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, entered);
        apiLog(text);
        const QString line = apiTraceLines().constLast();
        const auto m = lineFormat().match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(m.captured(3), entered);
        // The id in a line is the kernel's thread id, not the handle that
        // QThread::currentThreadId() returns.
        QCOMPARE(m.captured(2).toULongLong(), static_cast<quint64>(::syscall(SYS_gettid)));
        QVERIFY(QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).isValid());
        if (text.isEmpty())
            QVERIFY(line.endsWith(QStringLiteral(" - ")));
    }

    void keepsTheLast500Lines()
    {
        // Numbers 0 to 500 make 501 lines, one more than is kept: bound 0 has to go, and with it
        // whatever earlier tests wrote.
        for (int i = 0; i < 501; ++i)
            apiLog(QStringLiteral("bound %1").arg(i));
        const QStringList lines = apiTraceLines();
        QCOMPARE(lines.size(), 500);
        QVERIFY(lines.first().endsWith(QStringLiteral(" - bound 1")));
        QVERIFY(lines.last().endsWith(QStringLiteral(" - bound 500")));
        for (const QString& line : lines)
            QVERIFY(!line.endsWith(QStringLiteral(" - bound 0")));
    }

    void threadsWriteWholeLinesWithTheirIds()
    {
        const quint64 mainId = static_cast<quint64>(::syscall(SYS_gettid));
        // Each thread fills only its own element, and the elements are read after wait().
        QVector<quint64> ids(2, 0);
        QList<QThread*> threads;
        for (int t = 0; t < 2; ++t) {
            threads.append(QThread::create([t, &ids] {
                ids[t] = static_cast<quint64>(::syscall(SYS_gettid));
                for (int i = 0; i < 1000; ++i)
                    apiLog(QStringLiteral("writer%1 line %2").arg(t).arg(i));
            }));
        }
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            QVERIFY(t->wait(10000));
            delete t;
        }
        QVERIFY(ids[0] != ids[1]);
        QVERIFY(ids[0] != mainId && ids[1] != mainId);

        const QStringList lines = apiTraceLines();
        QCOMPARE(lines.size(), 500);
        // 2000 lines were written and 500 are left, so nothing of earlier tests remains and each
        // line has to match this pattern.
        static const QRegularExpression text(QStringLiteral(R"(^writer([01]) line (\d+)$)"));
        QVector<int> last(2, -1);
        for (const QString& line : lines) {
            const auto m = lineFormat().match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const auto t = text.match(m.captured(3));
            QVERIFY2(t.hasMatch(), qPrintable(line));
            const int writer = t.captured(1).toInt();
            QCOMPARE(m.captured(2).toULongLong(), ids[writer]);
            // Each writer's lines keep their order.
            const int n = t.captured(2).toInt();
            QVERIFY(n > last[writer]);
            last[writer] = n;
        }
        // The newest line is the last one of whichever writer finished later, so at least one of
        // them is seen up to 999.
        QVERIFY(last[0] == 999 || last[1] == 999);

        // One more line from each thread: the two newest lines carry both ids.
        for (int t = 0; t < 2; ++t) {
            QThread* thread = QThread::create([t] { apiLog(QStringLiteral("writer%1 line 1000").arg(t)); });
            thread->start();
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        // Of 500 lines, indexes 498 and 499 are the newest two.
        const QStringList tail = apiTraceLines().mid(498);
        QSet<quint64> tailIds;
        for (const QString& line : tail)
            tailIds.insert(lineFormat().match(line).captured(2).toULongLong());
        QCOMPARE(tailIds.size(), 2);
    }
};

BRENVIK_TEST_MAIN(TestApiTrace)
#include "tst_apitrace.moc"
