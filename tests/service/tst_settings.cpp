// The organization store's accessors, over real INI files.

#include "service/settings.h"
#include "platform/settingsstores.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QThread>

using namespace brenvik;

class TestSettings : public QObject {
    Q_OBJECT

    static void writeMachineWide(const QString& key, const QVariant& value)
    {
        QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, platform::organizationName());
        machine.setValue(key, value);
        machine.sync();
    }

private slots:
    void init() { test::clearSettings(); }

    void storesLiveWhereTheSystemExpects()
    {
        QCOMPARE(platform::openOrganizationStore()->fileName(),
                 test::userConfigDir() + QStringLiteral("/Бренвик.conf"));
        QCOMPARE(platform::openMainStore()->fileName(),
                 test::userConfigDir() + QStringLiteral("/Бренвик/Бренвик.conf"));
        QCOMPARE(platform::openInstallerStore()->fileName(),
                 test::systemConfigDir() + QStringLiteral("/Brenvik.conf"));
    }

    void intReads()
    {
        setSettingString("n", "abc");
        QCOMPARE(getSettingInt("n", 5), 0);
        QCOMPARE(getSettingInt("absent", 5), 5);
        setSettingString("n", "42");
        QCOMPARE(getSettingInt("n", 5), 42);
        setSettingString("n", "-7");
        QCOMPARE(getSettingInt("n", 5), -7);
    }

    void boolTexts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("FALSE") << "FALSE" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("yes") << "yes" << true;
    }
    void boolTexts()
    {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        setSettingString("b", stored);
        QCOMPARE(getSettingBool("b", !expected), expected);
    }

    void boolRoundTripAndDefaults()
    {
        QCOMPARE(getSettingBool("absent", true), true);
        QCOMPARE(getSettingBool("absent", false), false);
        setSettingBool("flag", true);
        QCOMPARE(getSettingString("flag", QString()), QStringLiteral("true"));
        setSettingBool("flag", false);
        QCOMPARE(getSettingBool("flag", true), false);
        QCOMPARE(getSettingString("absent", "dflt"), QStringLiteral("dflt"));
    }

    void machineWideFallback()
    {
        writeMachineWide("HttpProxy", "http://proxy:3128");
        QCOMPARE(getSettingString("HttpProxy", QString()), QStringLiteral("http://proxy:3128"));
        setSettingString("HttpProxy", "http://mine:8080");
        QCOMPARE(getSettingString("HttpProxy", QString()), QStringLiteral("http://mine:8080"));
    }

    void awkwardTextsSurviveTheFile_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("nul and controls") << QString::fromUtf16(u"a\0b\x01\x1f\tc\r\nd", 11);
        QTest::newRow("ini syntax") << QStringLiteral("[group]\nkey=value;#comment \\ \"quoted\", list");
        QTest::newRow("cyrillic") << QStringLiteral("Пароль №1 ёЁ");
        QTest::newRow("spaces") << QStringLiteral("  lead and trail  ");
        QTest::newRow("json") << QStringLiteral("[\n    {\n        \"login\": \"a=b\"\n    }\n]\n");
    }
    void awkwardTextsSurviveTheFile()
    {
        QFETCH(QString, value);
        setSettingString("v", value);
        // A copy of the file is read afresh, as another process would read it.
        const QString copy = test::scratchDir() + QStringLiteral("/copy.conf");
        QFile::remove(copy);
        QVERIFY(QFile::copy(platform::openOrganizationStore()->fileName(), copy));
        QSettings reread(copy, QSettings::IniFormat);
        QCOMPARE(reread.value("v").toString(), value);
        QCOMPARE(getSettingString("v", QString()), value);
    }

    void storeFileIsPrivate()
    {
        setSettingString("password", "x");
        const auto perms = QFile::permissions(platform::openOrganizationStore()->fileName());
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
    }

    void writeIsSeenByAnotherThread()
    {
        QString seen;
        QThread* reader = QThread::create([&] {
            setSettingString("shared", "from-thread");
        });
        reader->start();
        QVERIFY(reader->wait(5000));
        delete reader;
        seen = getSettingString("shared", QString());
        QCOMPARE(seen, QStringLiteral("from-thread"));
    }

    // Reads that share one open store see what was there, what this thread
    // and another write meanwhile, and nested scopes share it.
    void readsInAScopeSeeEveryWrite()
    {
        setSettingBool("show-fps", true);
        {
            const SettingsReadScope scope;
            QCOMPARE(getSettingBool("show-fps", false), true);
            setSettingBool("show-fps", false);
            QCOMPARE(getSettingBool("show-fps", true), false);
            {
                const SettingsReadScope inner;
                setSettingString("player-type", "gpu");
                QCOMPARE(getSettingString("player-type"), QStringLiteral("gpu"));
            }
            QCOMPARE(getSettingString("player-type"), QStringLiteral("gpu"));
            QThread* writer = QThread::create([] { setSettingString("Ratio", "true"); });
            writer->start();
            QVERIFY(writer->wait(5000));
            delete writer;
            QCOMPARE(getSettingBool("Ratio", false), true);
            QCOMPARE(getSettingInt("absent", 7), 7);
        }
        QCOMPARE(getSettingBool("show-fps", true), false);
    }
};

BRENVIK_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
