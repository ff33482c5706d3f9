// The crash hook: dump names, and real child processes that crash.

#include "platform/crashhook.h"
#include "support/testenvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks the naming of crash dumps by direct calls, then the whole crash path by spawning a helper
// executable that dies from a signal. The naming tests are tables plus a long sweep against Qt's
// calendar. The crash tests go through runChild, which hands back the wait status, the pid and the
// captured output; the thread id announced in that output is then compared with the dump found in
// a temporary folder. Because a dump's name holds the second of the crash, the tests allow for a
// range of seconds around the child's run.
extern char** environ;

using namespace brenvik;

namespace {

struct ChildResult {
    // Set when the child ended by itself in time. A child killed at the timeout also has a status
    // that reads as death by signal, so test this first.
    bool finished = false;
    // The raw waitpid value, to be decoded with WIFSIGNALED and WTERMSIG.
    int status = 0;
    pid_t pid = -1;
    QByteArray output;
};

// Runs the crash child with `args`, collecting its standard output and its
// wait status (fork/exec rather than QProcess, to see the exact signal).
ChildResult runChild(const QStringList& args, int timeoutMs = 10000)
{
    ChildResult result;
    int pipeFds[2];
    // Close-on-exec keeps both original descriptors out of the child. The dup2 action below gives
    // it a copy on standard output, which does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    // Owns the bytes that argv points into, so it is filled completely before a pointer is taken
    // and has to outlive the spawn call.
    QList<QByteArray> encoded;
    encoded << QByteArray(CRASHCHILD_PATH);
    for (const QString& arg : args)
        encoded << QFile::encodeName(arg);
    QVector<char*> argv;
    for (QByteArray& arg : encoded)
        argv << arg.data();
    // The argument vector must end with a null pointer.
    argv << nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // posix_spawn returns the error number itself instead of setting errno. Passing environ gives
    // the child the same environment as this test.
    const int rc = posix_spawn(&result.pid, CRASHCHILD_PATH, &actions, nullptr, argv.data(), environ);
    // The parent's write end goes too: while it stayed open, the read loop at the end could not
    // reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }

    QElapsedTimer timer;
    timer.start();
    // Output is drained while waiting, because a child that fills the pipe would block in its
    // write and not get as far as crashing. The 50 ms poll limit lets a silent child's death and
    // the timeout be noticed as well.
    for (;;) {
        pollfd pfd {pipeFds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, int(n));
        }
        // With WNOHANG the call returns 0 while the child still runs, and the loop goes on to the
        // timeout check.
        const pid_t done = ::waitpid(result.pid, &result.status, WNOHANG);
        if (done == result.pid) {
            result.finished = true;
            break;
        }
        // The blocking waitpid after the kill reaps the child so that no zombie stays behind;
        // finished remains false.
        if (timer.elapsed() > timeoutMs) {
            ::kill(result.pid, SIGKILL);
            ::waitpid(result.pid, &result.status, 0);
            break;
        }
    }
    // Bytes written between the last poll and the child's death are still in the pipe. They are
    // read until read returns 0 at end of file.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, int(n));
    ::close(pipeFds[0]);
    return result;
}

// Takes the first number after "tid " in the child's output, so "tid 4711" gives 4711. Without a
// match the result is -1, which fails the caller's tid > 0 check.
qint64 announcedThread(const QByteArray& output)
{
    const QRegularExpression re(QStringLiteral("tid (\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(output));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Reads the fields as UTC, so the expected names do not depend on the time zone of the machine.
qint64 utcSeconds(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

} // namespace

class TestCrashHook : public QObject {
    Q_OBJECT

private slots:
    // The rows pin down when the last suffix is dropped. Two to four letters or digits go (".gz",
    // ".x86", ".abcd"), while five characters, a lone digit, a hyphen in the suffix or nothing
    // after the dot leave the path whole. Dots in folder names do not count.
    void dumpBase_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::newRow("no extension") << "/opt/x/brenvik" << "/opt/x/brenvik";
        QTest::newRow(".exe") << "/opt/x/client.exe" << "/opt/x/client";
        QTest::newRow(".bin") << "/opt/x/brenvik.bin" << "/opt/x/brenvik";
        QTest::newRow(".x86") << "/opt/x/game.x86" << "/opt/x/game";
        QTest::newRow("4 characters") << "/opt/x/a.abcd" << "/opt/x/a";
        QTest::newRow("5 characters") << "/opt/x/a.abcde" << "/opt/x/a.abcde";
        QTest::newRow("only the last suffix") << "/opt/x/app.tar.gz" << "/opt/x/app.tar";
        QTest::newRow("dot in folder") << "/opt/my.app/brenvik" << "/opt/my.app/brenvik";
        QTest::newRow("dot in folder and file") << "/opt/my.app/client.exe" << "/opt/my.app/client";
        // The dot that begins a file name starts no suffix; cutting there would leave just the
        // folder "/opt/x/".
        QTest::newRow("hidden file") << "/opt/x/.app" << "/opt/x/.app";
        QTest::newRow("trailing dot") << "/opt/x/brenvik." << "/opt/x/brenvik.";
        // The part after the last dot is "9", which has to stay, or the dump would be named after
        // version 1.0.
        QTest::newRow("version number") << "/opt/x/brenvik-1.0.9" << "/opt/x/brenvik-1.0.9";
        QTest::newRow("not a word") << "/opt/x/brenvik.a-b" << "/opt/x/brenvik.a-b";
        QTest::newRow("relative") << "client.exe" << "client";
        QTest::newRow("cyrillic") << "/home/оператор/Бренвик.exe" << "/home/оператор/Бренвик";
        QTest::newRow("empty") << "" << "";
    }
    void dumpBase()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QCOMPARE(platform::crashDumpBase(path), base);
    }

    void dumpPath_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("path");
        QTest::newRow("client.exe") << "/opt/x/client.exe" << utcSeconds(2022, 7, 27, 9, 30, 5)
                                    << "/opt/x/client_20220727_093005.dmp";
        QTest::newRow("no extension") << "/opt/x/brenvik" << utcSeconds(2022, 7, 27, 9, 30, 5)
                                      << "/opt/x/brenvik_20220727_093005.dmp";
        // A data row keeps the type of the value streamed into it, and it must match the column,
        // so the zero is spelled as a qint64.
        QTest::newRow("epoch") << "/a/b" << qint64(0) << "/a/b_19700101_000000.dmp";
        QTest::newRow("leap day") << "/a/b" << utcSeconds(2024, 2, 29, 23, 59, 59)
                                  << "/a/b_20240229_235959.dmp";
        QTest::newRow("year end") << "/a/b" << utcSeconds(1999, 12, 31, 23, 59, 59)
                                  << "/a/b_19991231_235959.dmp";
        // 2100 divides by 100 but not by 400, so 1 March follows 28 February. Arithmetic that
        // counted a leap day would give 21000229 here.
        QTest::newRow("2100 is no leap year") << "/a/b" << utcSeconds(2100, 3, 1, 0, 0, 0)
                                              << "/a/b_21000301_000000.dmp";
        // No executable path means no dump path, rather than a bare "_19700101_000000.dmp".
        QTest::newRow("empty path") << "" << qint64(0) << "";
    }
    void dumpPath()
    {
        QFETCH(QString, executable);
        QFETCH(qint64, time);
        QFETCH(QString, path);
        QCOMPARE(platform::crashDumpPath(executable, time), path);
    }

    // The handler's own calendar arithmetic against Qt's, over three centuries.
    void dumpPathMatchesCalendar()
    {
        const qint64 end = utcSeconds(2300, 1, 1, 0, 0, 0);
        // The step is three days plus 1 h 0 min 7 s, so the second sample is 1970-01-04 01:00:07.
        // The odd part moves the time of day along with the date, and the step is short enough to
        // land in every month; the sweep takes about 39,600 samples.
        for (qint64 t = 0; t < end; t += 86400 * 3 + 3607) {
            const QString expected = QStringLiteral("/d/p_")
                + QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(QStringLiteral("yyyyMMdd_HHmmss"))
                + QStringLiteral(".dmp");
            const QString actual = platform::crashDumpPath(QStringLiteral("/d/p"), t);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("%1: %2 != %3").arg(t).arg(actual, expected)));
        }
    }

    void crash_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("executable"); // inside the temporary folder
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("signalName");
        QTest::addColumn<QString>("dumpBase"); // empty: no dump expected
        QTest::newRow("segv") << "segv" << "brenvik" << SIGSEGV << "SIGSEGV" << "brenvik";
        QTest::newRow("bus") << "bus" << "client.exe" << SIGBUS << "SIGBUS" << "client";
        QTest::newRow("ill") << "ill" << "brenvik" << SIGILL << "SIGILL" << "brenvik";
        QTest::newRow("fpe") << "fpe" << "brenvik.bin" << SIGFPE << "SIGFPE" << "brenvik";
        QTest::newRow("raised segv") << "raise" << "brenvik" << SIGSEGV << "SIGSEGV" << "brenvik";
        QTest::newRow("abort") << "abort" << "brenvik" << SIGABRT << "SIGABRT" << "brenvik";
        QTest::newRow("other thread") << "thread" << "brenvik" << SIGSEGV << "SIGSEGV" << "brenvik";
        QTest::newRow("stack overflow") << "overflow" << "brenvik" << SIGSEGV << "SIGSEGV" << "brenvik";
        QTest::newRow("cyrillic name") << "abort" << "Бренвик.exe" << SIGABRT << "SIGABRT" << "Бренвик";
        // The folder "missing" does not exist, so no dump can be created there. The child must
        // still die from its own signal.
        QTest::newRow("folder missing") << "segv" << "missing/brenvik" << SIGSEGV << "SIGSEGV" << "";
    }
    void crash()
    {
        QFETCH(QString, mode);
        QFETCH(QString, executable);
        QFETCH(int, signal);
        QFETCH(QString, signalName);
        QFETCH(QString, dumpBase);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // As at start-up: first a provisional path, then the real one.
        const QStringList args {mode, dir.filePath(QStringLiteral("provisional.exe")),
                                dir.filePath(executable)};
        // Whole seconds taken on both sides of the run bracket the moment of the crash, for the
        // check of the time stamp below.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const ChildResult child = runChild(args);
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        QVERIFY2(child.finished, "the child hung instead of dying");
        // Writing a dump must not swallow the crash: the parent still has to see death by the
        // original signal, not an exit code.
        QVERIFY2(WIFSIGNALED(child.status), qPrintable(QStringLiteral("status %1").arg(child.status)));
        QCOMPARE(WTERMSIG(child.status), signal);
        const qint64 tid = announcedThread(child.output);
        QVERIFY(tid > 0);
        // On Linux the main thread's id equals the pid, so a different id shows that another
        // thread announced itself.
        if (mode == QLatin1String("thread"))
            QVERIFY(tid != child.pid);

        // Folders are listed too, so creating the missing folder would fail the check for an empty
        // directory.
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        if (dumpBase.isEmpty()) {
            QVERIFY2(files.isEmpty(), qPrintable(files.join(',')));
            return;
        }
        // A single entry also rules out a second dump named after the provisional path.
        QCOMPARE(files.size(), 1);
        // The base is escaped and the pattern anchored at both ends, so "brenvik.bin_..." does not
        // pass where "brenvik_..." is expected.
        const QRegularExpression name(QLatin1Char('^') + QRegularExpression::escape(dumpBase)
                                      + QStringLiteral("_(\\d{8}_\\d{6})\\.dmp$"));
        const QRegularExpressionMatch m = name.match(files.first());
        QVERIFY2(m.hasMatch(), qPrintable(files.first()));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
        QVERIFY(stamp.isValid());
        // fromString yields local time, but the digits in the name are UTC. Date and time are
        // therefore read again as UTC; in a UTC+3 zone the plain conversion would be 10800 seconds
        // off.
        const qint64 stampSeconds = QDateTime(stamp.date(), stamp.time(), Qt::UTC).toSecsSinceEpoch();
        QVERIFY2(stampSeconds >= before - 2 && stampSeconds <= after + 2, qPrintable(m.captured(1)));

        QFile dump(dir.filePath(files.first()));
        // This is mode 0600. Qt reports the current user's rights besides the owner's, hence four
        // flags for two permission bits.
        QCOMPARE(dump.permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(dump.readAll());
        // The line end belongs to each of these patterns, so that pid 123, for example, is not
        // found in "pid: 1234".
        QVERIFY2(text.contains(QStringLiteral("signal: %1 %2\n").arg(signal).arg(signalName)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("thread: %1\n").arg(tid)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("pid: %1\n").arg(child.pid)), qPrintable(text));
        const int trace = text.indexOf(QStringLiteral("backtrace:\n"));
        QVERIFY(trace >= 0);
        // The search starts at the heading, so the helper's name higher up in the dump does not
        // count as a frame.
        QVERIFY2(text.mid(trace).contains(QStringLiteral("crashchild")), qPrintable(text));
    }

    // A second crash within the same second replaces the dump, leaving nothing of the old one.
    void sameSecondReplaces()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString executable = dir.filePath(QStringLiteral("brenvik"));
        // 4 × 16384 bytes make 64 KiB, long enough for remains to show behind a shorter dump that
        // was written over it without truncation.
        const QByteArray junk = QByteArray("JUNK").repeated(16 * 1024);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The second of the crash is not known beforehand, so each one from now - 1 to now + 5
        // gets an old file, seven in all. Each file is closed, and thereby flushed, at the end of
        // its pass.
        for (qint64 t = now - 1; t <= now + 5; ++t) {
            QFile old(platform::crashDumpPath(executable, t));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(junk);
        }

        const ChildResult child = runChild({QStringLiteral("segv"), executable});
        QVERIFY(child.finished);
        QVERIFY(WIFSIGNALED(child.status));
        QCOMPARE(WTERMSIG(child.status), SIGSEGV);

        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        // Still seven: the new dump has to land on one of the prepared names. An eighth file would
        // mean another name or a crash outside the window.
        QCOMPARE(files.size(), 7);
        int replaced = 0;
        for (const QString& file : files) {
            QFile f(dir.filePath(file));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            if (content == junk)
                continue;
            ++replaced;
            QVERIFY(content.startsWith("Crash dump\n"));
            QVERIFY2(!content.contains("JUNK"), "the old dump was not truncated");
        }
        QCOMPARE(replaced, 1);
    }
};

BRENVIK_TEST_MAIN(TestCrashHook)
#include "tst_crashhook.moc"
