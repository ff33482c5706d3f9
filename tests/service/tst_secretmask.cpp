#include "service/secretmask.h"
#include "support/testenvironment.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// JSON written with ' for " in the tables below.
QString j(const char* text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
} // namespace

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void masksText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");

        QTest::newRow("json top level")
            << j("{'SessionID':'s3cr3t','Name':'Вход'}") << j("{'SessionID':'***','Name':'Вход'}");
        QTest::newRow("json deep in arrays and objects")
            << j("{'a':[1,{'b':[{'Password':'pw1'}]}],'c':{'d':{'SessionID':'id2'}}}")
            << j("{'a':[1,{'b':[{'Password':'***'}]}],'c':{'d':{'SessionID':'***'}}}");
        QTest::newRow("json spacing and order kept")
            << "{ \"Z\" : 1,\n  \"password\" :  \"x\\\"y\" , \"A\": 2 }"
            << "{ \"Z\" : 1,\n  \"password\" :  \"***\" , \"A\": 2 }";
        QTest::newRow("json number and object values")
            << j("{'SessionID':12345,'Password':{'k':'v'},'n':1}")
            << j("{'SessionID':'***','Password':'***','n':1}");
        QTest::newRow("json escaped key") << j("{'Sessi\\u006fnID':'abc'}") << j("{'Sessi\\u006fnID':'***'}");
        // Names in another case, one through a letter that folds to "s".
        const QString records = QString(j("{'Name':'Камера'},")).repeated(3);
        QTest::newRow("json key in capitals after other records")
            << "[" + records + j("{'SESSIONID':'abc'}]") << "[" + records + j("{'SESSIONID':'***'}]");
        QTest::newRow("json key with a long s") << j("{'Paſsword':'abc'}") << j("{'Paſsword':'***'}");
        QTest::newRow("json cut short") << j("{'x':1,'SessionID':'abcdef") << j("{'x':1,'SessionID':'***'");
        QTest::newRow("json broken into a chain of keys")
            << j("{'Password':'Password':'abc''p','n':1}") << j("{'Password':'***':'***''p','n':1}");
        QTest::newRow("json bare value running into an object")
            << j("{'password':xx{'sessionid': 'abc'}}") << j("{'password':'***'{'sessionid': '***'}}");
        QTest::newRow("json value naming a key untouched")
            << j("{'Name':'SessionID','Note':'Password'}") << j("{'Name':'SessionID','Note':'Password'}");
        QTest::newRow("form pairs")
            << "Login=demo&Password=p%2Bw&SessionID=abc&bits=x64"
            << "Login=demo&Password=***&SessionID=***&bits=x64";
        QTest::newRow("url auth item")
            << "http://127.0.0.1:8080/live/1.flv?auth=tok3n&x=1" << "http://127.0.0.1:8080/live/1.flv?auth=***&x=1";
        QTest::newRow("url user info") << "rtsp://admin:hunter2@10.0.0.5:554/ch1" << "rtsp://***@10.0.0.5:554/ch1";
        QTest::newRow("json escaped url")
            << j("{'URL':'http:\\/\\/u:p@h\\/x?auth=t'}") << j("{'URL':'http:\\/\\/***@h\\/x?auth=***'}");
        QTest::newRow("network error text")
            << "Error transferring https://op:pw@127.0.0.1:1/s?auth=zz - server replied: Not Found"
            << "Error transferring https://***@127.0.0.1:1/s?auth=*** - server replied: Not Found";
        QTest::newRow("plain text untouched")
            << "Неверный логин или пароль, e-mail a@b.ru" << "Неверный логин или пароль, e-mail a@b.ru";
        // An unpaired surrogate (as a JSON \u escape leaves one) anywhere in
        // the text: the masks still hold, the surrogate becomes U+FFFD.
        const QString high(QChar(0xD83D)), low(QChar(0xDE00)), bad(QChar::ReplacementCharacter);
        QTest::newRow("lone high surrogate before a pair")
            << high + " SessionID=SECRET" << bad + " SessionID=***";
        QTest::newRow("lone low surrogate after a pair") << "SessionID=SECRET " + low << "SessionID=*** " + bad;
        QTest::newRow("lone surrogates around form pairs")
            << low + "&Password=pw&auth=tok&x=" + high << bad + "&Password=***&auth=***&x=" + bad;
        QTest::newRow("lone surrogate after user info")
            << "rtsp://admin:hunter2@10.0.0.5/" + high << "rtsp://***@10.0.0.5/" + bad;
        QTest::newRow("lone surrogate in json beside a url")
            << j("{'Name':'") + high + j("','URL':'http://u:p@h/x?auth=t'}")
            << j("{'Name':'") + bad + j("','URL':'http://***@h/x?auth=***'}");
        QTest::newRow("pair of surrogates kept")
            << QStringLiteral("😀 SessionID=SECRET") << QStringLiteral("😀 SessionID=***");
        QTest::newRow("authority word untouched") << "author=Пушкин&authx=1" << "author=Пушкин&authx=1";
    }

    void masksText()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(maskSecrets(text), masked);
        // Masking twice changes nothing more.
        QCOMPARE(maskSecrets(masked), masked);
    }

    // The head of a reply as the log shows it: the same as masking the
    // whole text and cutting it, whatever the bytes.
    void masksReplyHeads_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("headChars");
        const QByteArray records = QByteArray("{\"Name\":\"Камера\",\"CameraID\":7},").repeated(20);
        QTest::newRow("no secret, longer than the head") << "[" + records + "{}]" << 50;
        QTest::newRow("no secret, shorter than the head") << "[" + records + "{}]" << 5000;
        QTest::newRow("secret past the head") << "[" + records + "{\"SessionID\":\"s3cr3t-id\"}]" << 50;
        QTest::newRow("secret name in capitals") << "[" + records + "{\"PASSWORD\":\"pw\"}]" << 30;
        QTest::newRow("secret name with a long s") << QByteArray("{\"Paſsword\":\"pw\"}") << 30;
        QTest::newRow("user info past the head") << records + " rtsp://u:pw@h/x" << 10;
        QTest::newRow("four-byte character across the cut") << QByteArray("ab\xF0\x9F\x98\x80" "cd") << 3;
        QTest::newRow("cut within a Cyrillic letter") << QByteArray("Камера") << 3;
        QTest::newRow("invalid bytes") << QByteArray("ab\xC1\x81zz\xED\xA0\x80q\xF4\x90\x80\x80ww\xC5") << 6;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF[1,2,3]") << 4;
        QTest::newRow("nul byte") << QByteArray("[1,2,\0 3]", 9) << 8;
        QTest::newRow("empty") << QByteArray() << 10;
    }

    void masksReplyHeads()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, headChars);
        const QString whole = maskSecrets(QString::fromUtf8(reply));
        int length = -1;
        QCOMPARE(maskedHead(reply, headChars, &length), whole.left(headChars));
        QCOMPARE(length, whole.size());
    }

    void masksFormBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("masked");
        QTest::newRow("plain") << QByteArray("A=1&B=x%20y&bits=x64") << QStringLiteral("A=1&B=x%20y&bits=x64");
        QTest::newRow("secrets")
            << QByteArray("Login=%D0%B8&Password=%25%26%3D&SessionID=a-1")
            << QStringLiteral("Login=%D0%B8&Password=***&SessionID=***");
        QTest::newRow("encoded key") << QByteArray("Pass%77ord=x") << QStringLiteral("Pass%77ord=***");
        const QByteArray json = QUrl::toPercentEncoding(j("[{'SessionID':'deep'}]").toUtf8());
        QTest::newRow("json value") << QByteArray("Modules=" + json)
                                    << QStringLiteral("Modules=")
                                           + QString::fromLatin1(QUrl::toPercentEncoding(j("[{'SessionID':'***'}]").toUtf8(), "*"));
        QTest::newRow("url value")
            << QByteArray("message=" + QUrl::toPercentEncoding("see http://u:pw@h/x"))
            << QStringLiteral("message=") + QString::fromLatin1(QUrl::toPercentEncoding("see http://***@h/x", "*"));
    }

    void masksFormBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, masked);
        QCOMPARE(maskFormBody(body), masked);
    }

    // What a log line quotes of an outside text: all of a short one, the head
    // and the length of a long one, secrets masked before the cut (a cut
    // before the "@" would leave a password bare).
    void logLinesQuoteTheHead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        const QString pad(1 << 20, QLatin1Char('p'));
        const QString longUrl = "rtsp://admin:" + pad + "@10.0.0.5/x?auth=tok";
        const QString longMasked = "rtsp://***@10.0.0.5/x?auth=***";
        QTest::newRow("short, masked") << "http://h/x?auth=tok&a=1" << "http://h/x?auth=***&a=1";
        QTest::newRow("as long as the bound")
            << QString(LoggedTextChars, QLatin1Char('x')) << QString(LoggedTextChars, QLatin1Char('x'));
        QTest::newRow("one past the bound") << QString(LoggedTextChars + 1, QLatin1Char('x'))
                                           << QString(LoggedTextChars, QLatin1Char('x'))
                                                  + QStringLiteral("... [%1 characters]").arg(LoggedTextChars + 1);
        QTest::newRow("megabyte password in a url") << longUrl << longMasked;
        const QString longQuery = "http://h/live.flv?SessionID=s3cr3t&pad=" + pad;
        QTest::newRow("megabyte url") << longQuery
                                      << QString("http://h/live.flv?SessionID=***&pad=" + pad).left(LoggedTextChars)
                                             + QStringLiteral("... [%1 characters]").arg(longQuery.size() - 3);
    }

    void logLinesQuoteTheHead()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(loggedText(text), logged);
        int length = 0;
        const QString head = maskedHead(text.toUtf8(), LoggedTextChars, &length);
        QCOMPARE(loggedHead(head, length), logged);
    }

    void masksUrlsAndQueries()
    {
        const QUrl url(QStringLiteral("https://op:pa%40ss@127.0.0.1:9/x?a=1&auth=t0k&SessionID=s"));
        const QString shown = maskUrl(url);
        QVERIFY2(!shown.contains(QStringLiteral("pa")) && !shown.contains(QStringLiteral("t0k"))
                     && !shown.contains(QStringLiteral("=s")),
                 qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("https://")) && shown.contains(QStringLiteral("127.0.0.1:9/x?a=1")),
                 qPrintable(shown));

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("Password"), QStringLiteral("pw"));
        query.addQueryItem(QStringLiteral("Modules"), j("{'SessionID':'q'}"));
        query.addQueryItem(QStringLiteral("Name"), QStringLiteral("Вход"));
        const QUrlQuery masked = maskQuery(query);
        QCOMPARE(masked.queryItemValue(QStringLiteral("Password")), secretMask());
        QCOMPARE(masked.queryItemValue(QStringLiteral("Modules"), QUrl::FullyDecoded),
                 j("{'SessionID':'***'}"));
        QCOMPARE(masked.queryItemValue(QStringLiteral("Name"), QUrl::FullyDecoded), QStringLiteral("Вход"));

        const QJsonObject object{{QStringLiteral("List"), QJsonArray{QJsonObject{{QStringLiteral("Password"), 1}}}}};
        QCOMPARE(maskJson(object), j("{'List':[{'Password':'***'}]}"));
    }
};

BRENVIK_TEST_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
