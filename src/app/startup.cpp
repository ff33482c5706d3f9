#include "app/startup.h"

#include "app/appconstants.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "platform/settingsstores.h"
#include "transport/httptransfer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextCodec>
#include <QTranslator>
#include <QUrl>
#include <clocale>

PositionalArgs readPositionalArgs(const QStringList& arguments)
{
    PositionalArgs result;
    if (arguments.size() >= 2) {
        bool ok = false;
        const int n = arguments.at(1).toInt(&ok, 10);
        result.prebufferFrames = ok ? n : 0;
    }
    if (arguments.size() >= 3)
        result.loginString = arguments.at(2);
    return result;
}

QCommandLineOption decoderOption()
{
    return QCommandLineOption(QStringList{QStringLiteral("d"), QStringLiteral("decoder")},
                              QCoreApplication::translate("main", "Use decoder <type>."),
                              QCoreApplication::translate("main", "type."));
}

int decoderTypeFromValue(const QString& value)
{
    if (value == QLatin1String("gpu") || value == QLatin1String("GPU"))
        return 1;
    if (value == QLatin1String("cpu") || value == QLatin1String("CPU"))
        return 0;
    return -1;
}

std::optional<QNetworkProxy> proxyFromSetting(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    const QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port(-1);
    qDebug() << "proxy: scheme=" << scheme << "host=" << host << "port=" << port;
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || host.isEmpty() || port <= 0)
        return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port));
}

void applyProxySetting()
{
    if (const auto proxy = proxyFromSetting(getSettingString(keys::HttpProxy, QString()))) {
        QNetworkProxy::setApplicationProxy(*proxy);
        // The same proxy for the program's own HTTP transport.
        const QString host = proxy->hostName();
        const QByteArray shown = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
        transport::setProxy("http://" + shown + ':' + QByteArray::number(proxy->port()));
    }
}

QString applicationNameFromInstaller()
{
    const QString name = getInstallerString(keys::AppName);
    return name.isEmpty() ? brenvik::platform::applicationName() : name;
}

QIcon applicationIcon(const QString& executableDir)
{
    const QString path = QDir(executableDir).absolutePath() + QDir::separator() + app::AppIconFile;
    if (QFileInfo::exists(path))
        return QIcon(path);
    return QIcon(app::AppIconResource);
}

QString setRussianLocale()
{
    const char* name = std::setlocale(LC_ALL, "ru_RU.UTF-8");
    if (!name)
        name = std::setlocale(LC_ALL, "");
    const QString result = QString::fromLocal8Bit(name ? name : "C");
    // Qt's own dialogs (the file dialog's dates, for one) read the system
    // locale from the environment, once, when the application object is
    // made: Russian there too, whatever the machine's, numbers as "C". The
    // application object sets the C run time from it again; where
    // "ru_RU.UTF-8" is missing that fails and leaves the locale set here.
    qunsetenv("LC_ALL");
    qputenv("LANG", "ru_RU.UTF-8");
    for (const char* category : {"LC_CTYPE", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_MEASUREMENT"})
        qputenv(category, "ru_RU.UTF-8");
    qputenv("LC_NUMERIC", "C");
    qputenv("LANGUAGE", "ru_RU:ru");
    // Dates, month and day names of the widgets follow the same locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Number parsing in FFmpeg option strings needs a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    return result;
}

bool loadQtTranslations(const QString& folder)
{
    const QString from = folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    // qt_ru pulls in the Russian catalogues of every Qt module.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qt_ru"), from)) {
        qDebug() << "Qt's Russian translations not found in" << from;
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void setUtf8Codec()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));
}
