// The entry point's start-up steps and the real binary's command line.

#include "app/startup.h"
#include "service/settings.h"
#include "support/testenvironment.h"

#include <QCommandLineParser>
#include <QProcess>
#include <clocale>

using namespace brenvik;

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void init() { test::clearSettings(); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("prebuffer");
        QTest::addColumn<QString>("loginString");
        QTest::addColumn<int>("decoder");
        QTest::newRow("none") << QStringList{"brenvik"} << 0 << QString() << -1;
        QTest::newRow("5 login -d gpu") << QStringList{"brenvik", "5", "login:pw@srv", "-d", "gpu"}
                                        << 5 << "login:pw@srv" << 1;
        // Positional arguments go by place alone, without regard to options. Place 1 holds "-d",
        // which is no number and gives 0; place 2 holds "gpu", which becomes the login string, and
        // the 5 in place 4 is not read.
        QTest::newRow("option first") << QStringList{"brenvik", "-d", "gpu", "5"} << 0 << "gpu" << 1;
        // Joined by "=", option and value take one place, so place 2 is empty and there is no
        // login string. In the next row the value stands alone and is taken for one.
        QTest::newRow("--decoder=CPU") << QStringList{"brenvik", "--decoder=CPU"} << 0 << QString() << 0;
        QTest::newRow("--decoder cpu") << QStringList{"brenvik", "--decoder", "cpu"} << 0 << "cpu" << 0;
        // The decoder value is accepted in all lower or all upper case. A mixed form gives -1, the
        // same as no option at all.
        QTest::newRow("Cpu") << QStringList{"brenvik", "-d", "Cpu"} << 0 << "Cpu" << -1;
        QTest::newRow("Gpu") << QStringList{"brenvik", "12", "x", "-d", "Gpu"} << 12 << "x" << -1;
        QTest::newRow("not a number") << QStringList{"brenvik", "abc"} << 0 << QString() << -1;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, prebuffer);
        QFETCH(QString, loginString);
        QFETCH(int, decoder);
        const PositionalArgs positional = readPositionalArgs(args);
        QCOMPARE(positional.prebufferFrames, prebuffer);
        QCOMPARE(positional.loginString, loginString);
        QCommandLineParser parser;
        parser.addOption(decoderOption());
        // parse returns false on an error, where process would end the program. Like
        // readPositionalArgs, it takes the list with the program name in front.
        QVERIFY(parser.parse(args));
        // The short and the long name belong to one option, so either must return the value
        // whichever of them was typed.
        QCOMPARE(decoderTypeFromValue(parser.value("d")), decoder);
        QCOMPARE(decoderTypeFromValue(parser.value("decoder")), decoder);
    }

    void proxy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("capital scheme") << "HTTP://h:3128" << true << "h" << 3128;
        QTest::newRow("plain") << "http://proxy.local:8080" << true << "proxy.local" << 8080;
        // A proxy needs the http scheme, a host and an explicit port. When one is missing the
        // result is empty; no default port is filled in.
        QTest::newRow("no port") << "http://h" << false << QString() << 0;
        QTest::newRow("socks") << "socks5://h:1080" << false << QString() << 0;
        QTest::newRow("https") << "https://h:3128" << false << QString() << 0;
        QTest::newRow("no host") << "http://:3128" << false << QString() << 0;
        QTest::newRow("garbage") << "::::" << false << QString() << 0;
        QTest::newRow("empty") << "" << false << QString() << 0;
    }
    void proxy()
    {
        QFETCH(QString, text);
        QFETCH(bool, set);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto proxy = proxyFromSetting(text);
        QCOMPARE(proxy.has_value(), set);
        // host and port are compared only here, since reading through an empty optional is
        // undefined.
        if (set) {
            QCOMPARE(proxy->type(), QNetworkProxy::HttpProxy);
            QCOMPARE(proxy->hostName(), host);
            QCOMPARE(int(proxy->port()), port);
            QVERIFY(proxy->user().isEmpty());
        }
    }

    void applicationName()
    {
        // The built-in name is expected while the installer has stored none, so this check has to
        // come before the value is written.
        QCOMPARE(applicationNameFromInstaller(), QStringLiteral("Бренвик"));
        {
            QSettings installer(QSettings::NativeFormat, QSettings::SystemScope, "Brenvik");
            installer.setValue("AppName", "Наблюдение");
        }
        QCOMPARE(applicationNameFromInstaller(), QStringLiteral("Наблюдение"));
    }

    void iconBesideTheExecutableWins()
    {
        QTemporaryDir dir;
        // With an empty folder the built-in icon is used. Only the two null states are compared,
        // so the check holds whether or not the resource is in the test program.
        QCOMPARE(applicationIcon(dir.path()).isNull(), QIcon(":/images/app-icon.png").isNull());
        QImage img(34, 34, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(dir.filePath("app-icon.png")));
        const QIcon icon = applicationIcon(dir.path());
        // The pixmap is asked for in the image's own size, so no scaling can blend the colour.
        QCOMPARE(icon.pixmap(34, 34).toImage().pixelColor(10, 10), QColor(Qt::red));
    }

    void russianLocaleKeepsNumericC()
    {
        const QString name = setRussianLocale();
        QVERIFY(!name.isEmpty());
        QCOMPARE(QString::fromLatin1(std::setlocale(LC_NUMERIC, nullptr)), QStringLiteral("C"));
        // Another locale may have been chosen when ru_RU is not installed, so the time category is
        // checked only under that name.
        if (name.startsWith("ru_RU"))
            QVERIFY(QString::fromLatin1(std::setlocale(LC_TIME, nullptr)).startsWith("ru_RU"));
        char buf[32];
        // A Russian numeric locale would print "0,5" and break numbers written for programs to
        // read.
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        QCOMPARE(QByteArray(buf), QByteArray("0.5"));
    }

    // Qt's own buttons and socket errors in Russian; a folder without them changes nothing.
    void qtTextsInRussian()
    {
        // The folder without translations has to come first: once the real ones are loaded,
        // "Cancel" would no longer read in English.
        QVERIFY(!loadQtTranslations(test::scratchDir()));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        if (!loadQtTranslations()) {
            BRENVIK_SKIP_OR_FAIL("Qt's Russian translations are not installed (qttranslations5-l10n)");
        }
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        // Only a difference from the English text is asked for, so the wording of the translation
        // may change.
        QVERIFY(QCoreApplication::translate("QAbstractSocket", "Host not found") != QLatin1String("Host not found"));
    }

    void realBinaryRejectsUnknownOption()
    {
        QProcess proc;
        proc.start(QStringLiteral(BRENVIK_EXECUTABLE), {"--bogus"});
        QVERIFY(proc.waitForFinished(15000));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 1);
        QVERIFY(proc.readAllStandardError().contains("bogus"));
    }
};

BRENVIK_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
