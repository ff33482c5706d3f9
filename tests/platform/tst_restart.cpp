// Restart starts the path captured at start-up, with an argument list.

#include "platform/restart.h"
#include "support/testenvironment.h"


using namespace brenvik;

class TestRestart : public QObject {
    Q_OBJECT

private slots:
    void capturedPathAndArgumentsReachTheStarter()
    {
        // Captured first, since a restart is expected to use this stored path.
        platform::captureProgramPath();
        QCOMPARE(platform::programPath(), QCoreApplication::applicationFilePath());
        QString program;
        QStringList arguments;
        QStringList order;
        // Both callbacks append to one list, which makes their order visible. They hold references
        // to locals and so are cleared before the function ends.
        platform::setBeforeRestart([&] { order << "before"; });
        platform::setStartDetachedHook([&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            order << "start";
            // Reports a successful start, which restartProgram is expected to pass on.
            return true;
        });
        QVERIFY(platform::restartProgram({"0", "a b"}));
        // The argument "a b" must arrive as one item, not split at the blank.
        QCOMPARE(program, QCoreApplication::applicationFilePath());
        QCOMPARE(arguments, QStringList({"0", "a b"}));
        // Running work is stopped before the new instance starts.
        QCOMPARE(order, QStringList({"before", "start"}));
        platform::setStartDetachedHook({});
        platform::setBeforeRestart({});
    }
};

BRENVIK_TEST_MAIN(TestRestart)
#include "tst_restart.moc"
