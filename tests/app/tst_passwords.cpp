// Scrambling of stored passwords and where remembered passwords go: the
// secret store (an in-memory one here) or, without one, the settings file.

#include "service/passwordscrambling.h"
#include "service/passwordstore.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/secretstore.h"
#include "platform/settingsstores.h"
#include "support/testenvironment.h"

#include <QFile>
#include <QJsonDocument>

using namespace brenvik;

class TestPasswords : public QObject {
    Q_OBJECT

    platform::MemorySecretStore* store_ = nullptr;

    void useStore(bool available)
    {
        auto store = std::make_unique<platform::MemorySecretStore>();
        store->setAvailable(available);
        store_ = store.get();
        platform::setSecretStore(std::move(store));
    }

    static void writeInstaller(const QString& key, const QString& value)
    {
        QSettings installer(QSettings::NativeFormat, QSettings::SystemScope, platform::installerOrganization());
        installer.setValue(key, value);
        installer.sync();
    }

    static QByteArray organizationFileBytes()
    {
        QFile file(platform::openOrganizationStore()->fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        test::clearSettings();
        useStore(true);
    }
    void cleanupTestCase() { platform::setSecretStore(nullptr); }

    void asciiScramblesToTheKnownStoredText_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("stored");
        // Byte i xor byte (i mod 8) of "Tq7vRm2x".
        QTest::newRow("demo") << "demo" << QString::fromLatin1("0\x14Z\x19", 4);
        // The ninth byte wraps round to the key's first.
        QTest::newRow("wraps") << "abcdefghi" << QString::fromLatin1("5\x13T\x12\x37\x0bU\x10=", 9);
        // Equal bytes give a zero character, which is kept.
        QTest::newRow("zero") << "Tq" << QString(2, QChar(0));
    }
    void asciiScramblesToTheKnownStoredText()
    {
        QFETCH(QString, password);
        QFETCH(QString, stored);
        QCOMPARE(scramblePassword(password), stored);
        QCOMPARE(xorWithKey(password, QStringLiteral("Tq7vRm2x")), stored);
        // For ASCII the function is its own reverse, as older versions used it.
        QCOMPARE(xorWithKey(stored, QStringLiteral("Tq7vRm2x")), password);
        QCOMPARE(unscramblePassword(stored), password);
    }

    void nonAsciiComesBackWhole()
    {
        const QString password = QStringLiteral("Пароль №5 ✓ 😀");
        const QString stored = scramblePassword(password);
        QVERIFY(stored != password);
        QCOMPARE(stored.size(), password.toUtf8().size()); // one character per byte
        for (QChar c : stored)
            QVERIFY(c.unicode() < 256);
        QCOMPARE(unscramblePassword(stored), password);
        QCOMPARE(scramblePassword(QString()), QString());
        QCOMPARE(unscramblePassword(QString()), QString());
        // No key: nothing to mix in, and no division by zero.
        QCOMPARE(xorWithKey(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    }

    void keyComesFromTheInstallerFile()
    {
        writeInstaller(keys::PasswordScrambleKey, QStringLiteral("A"));
        QCOMPARE(passwordScrambleKey(), QStringLiteral("A"));
        QCOMPARE(scramblePassword(QStringLiteral("AB")), QString::fromLatin1("\x00\x03", 2));
        writeInstaller(keys::PasswordScrambleKey, QString());
        QCOMPARE(passwordScrambleKey(), QStringLiteral("Tq7vRm2x"));
    }

    void scrambledFormSurvivesTheSettingsFile_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "s3cret;=,\"\\x";
        QTest::newRow("empty") << "";
        QTest::newRow("scrambles to zero") << "Tq7vRm2x";
        QTest::newRow("cyrillic") << "пароль";
    }
    void scrambledFormSurvivesTheSettingsFile()
    {
        QFETCH(QString, password);
        useStore(false);
        setRememberedPassword(QStringLiteral("demo"), password);
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), scramblePassword(password));
        // A fresh store object reads the file again.
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), password);
        if (!password.isEmpty())
            QVERIFY(!organizationFileBytes().contains(password.toUtf8()));
        QCOMPARE(QFile::permissions(platform::openOrganizationStore()->fileName())
                     & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void passwordGoesToTheSecretStore()
    {
        const QString password = QStringLiteral("пароль");
        setRememberedPassword(QStringLiteral("demo"), password);
        QCOMPARE(store_->item(keys::Password, QStringLiteral("demo")), password);
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), password);
        QCOMPARE(rememberedPassword(QStringLiteral("other")), QString());

        // An empty password leaves nothing behind.
        setRememberedPassword(QStringLiteral("demo"), QString());
        QVERIFY(!store_->contains(keys::Password, QStringLiteral("demo")));
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), QString());

        setRememberedPassword(QStringLiteral("demo"), password);
        forgetRememberedPassword(QStringLiteral("demo"));
        QVERIFY(store_->items().isEmpty());
    }

    void withoutStoreTheScrambledFormIsKeptAndSaid()
    {
        useStore(false);
        QTest::ignoreMessage(QtDebugMsg, "no secret store: keeping the scrambled password in \"password\"");
        setRememberedPassword(QStringLiteral("demo"), QStringLiteral("demo"));
        QCOMPARE(getSettingString(keys::Password, QString()), QString::fromLatin1("0\x14Z\x19", 4));
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), QStringLiteral("demo"));
    }

    void olderScrambledPasswordMovesIntoTheStore()
    {
        setSettingString(keys::Password, scramblePassword(QStringLiteral("old-pw")));
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), QStringLiteral("old-pw"));
        QCOMPARE(store_->item(keys::Password, QStringLiteral("demo")), QStringLiteral("old-pw"));
        QCOMPARE(getSettingString(keys::Password, QStringLiteral("absent")), QString());
        QVERIFY(!organizationFileBytes().contains("old-pw"));

        // Still no store: it stays scrambled where it is.
        useStore(false);
        setSettingString(keys::Password, scramblePassword(QStringLiteral("old-pw")));
        QCOMPARE(rememberedPassword(QStringLiteral("demo")), QStringLiteral("old-pw"));
        QCOMPARE(getSettingString(keys::Password, QString()), scramblePassword(QStringLiteral("old-pw")));
    }

    void savedAccountPasswords()
    {
        QJsonArray accounts{
            QJsonObject{{"login", "a"}, {"password", scramblePassword("pa")}, {"autologin", true}},
            QJsonObject{{"login", "b"}, {"password", ""}},
            QJsonObject{{"login", "c"}, {"password", scramblePassword("pc")}},
        };
        QJsonArray untouched = accounts;
        useStore(false);
        QVERIFY(!moveAccountPasswordsToStore(&untouched));
        QCOMPARE(untouched, accounts);
        QCOMPARE(accountPassword(untouched.at(0).toObject()), QStringLiteral("pa"));

        useStore(true);
        QVERIFY(moveAccountPasswordsToStore(&accounts));
        QCOMPARE(accounts.at(0).toObject(),
                 (QJsonObject{{"login", "a"}, {"password", ""}, {"autologin", true}}));
        QCOMPARE(accounts.at(2).toObject().value("password").toString(), QString());
        QCOMPARE(store_->item(keys::Users, "a"), QStringLiteral("pa"));
        QCOMPARE(store_->item(keys::Users, "c"), QStringLiteral("pc"));
        QCOMPARE(accountPassword(accounts.at(2).toObject()), QStringLiteral("pc"));
        QCOMPARE(accountPassword(accounts.at(1).toObject()), QString());
        QVERIFY(!moveAccountPasswordsToStore(&accounts));

        QJsonObject d{{"login", "d"}};
        setAccountPassword(&d, QStringLiteral("pd"));
        QCOMPARE(d.value("password"), QJsonValue(QString()));
        QCOMPARE(store_->item(keys::Users, "d"), QStringLiteral("pd"));
        useStore(false);
        setAccountPassword(&d, QStringLiteral("pd"));
        QCOMPARE(d.value("password").toString(), scramblePassword("pd"));
    }
};

BRENVIK_TEST_MAIN(TestPasswords)
#include "tst_passwords.moc"
