// exit() while an ExitGuard lives ends the process at once with code 1,
// before any static destructor runs (threads may still be using those
// objects); without a guard exit() is the usual one.

#include "platform/exitguard.h"
#include "support/testenvironment.h"

#include <QProcess>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A process-wide object whose end shows in the output.
struct Noisy
{
    ~Noisy() { std::fputs("destroyed\n", stdout); }
};

// The child: a thread keeps using process-wide state while the main thread calls exit(7).
[[noreturn]] void child(const char* mode)
{
    const bool guarded = std::strcmp(mode, "plain") != 0;
    static Noisy noisy;
    static std::atomic<long> counter{0};
    (void)noisy;
    auto* guard = guarded ? new brenvik::platform::ExitGuard : nullptr;
    (void)guard;
    std::thread([] {
        for (;;)
            ++counter;
    }).detach();
    if (std::strcmp(mode, "warned") == 0) {
        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
        std::_Exit(7); // not reached when the warning ended the process
    }
    std::exit(7);
}

} // namespace

class TestExitGuard : public QObject
{
    Q_OBJECT

private slots:
    void exitInsideTheGuard_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("guarded") << QStringLiteral("guarded") << 1 << false;
        QTest::newRow("plain") << QStringLiteral("plain") << 7 << true;
        // Qt's warning before its own exit(1): the end comes at the warning.
        QTest::newRow("display lost") << QStringLiteral("warned") << 1 << false;
    }

    void exitInsideTheGuard()
    {
        QFETCH(QString, mode);
        QFETCH(int, code);
        QFETCH(bool, destroyed);
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), code);
        QCOMPARE(process.readAllStandardOutput().contains("destroyed"), destroyed);
        if (mode != QLatin1String("plain"))
            QVERIFY(process.readAllStandardError().contains("ending now"));
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        child(argv[2]);
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    TestExitGuard tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_exitguard.moc"
