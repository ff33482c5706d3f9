// Restart starts the path captured at start-up, with an argument list.

#include "platform/restart.h"
#include "support/testenvironment.h"


using namespace brenvik;

class TestRestart : public QObject {
    Q_OBJECT

private slots:
    void capturedPathAndArgumentsReachTheStarter()
    {
        platform::captureProgramPath();
        QCOMPARE(platform::programPath(), QCoreApplication::applicationFilePath());
        QString program;
        QStringList arguments;
        platform::setStartDetachedHook([&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            return true;
        });
        QVERIFY(platform::restartProgram({"0", "a b"}));
        QCOMPARE(program, QCoreApplication::applicationFilePath());
        QCOMPARE(arguments, QStringList({"0", "a b"}));
        platform::setStartDetachedHook({});
    }
};

BRENVIK_TEST_MAIN(TestRestart)
#include "tst_restart.moc"
