#pragma once

// The start-up steps of the entry point, each on its own so they can be tested.

#include "service/startupvalues.h"

#include <QCommandLineOption>
#include <QIcon>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <optional>

struct PositionalArgs {
    int prebufferFrames = 0;
    QString loginString;
};

// Raw positions, counted before any option parsing (argument 0 is the program).
PositionalArgs readPositionalArgs(const QStringList& arguments);

// The decoder option ("d", "decoder"), as the command-line parser registers it.
QCommandLineOption decoderOption();
// 1 for exactly "gpu"/"GPU", 0 for exactly "cpu"/"CPU", -1 otherwise.
int decoderTypeFromValue(const QString& value);

// The HTTP proxy an "HttpProxy" text asks for; none unless scheme http, a host and a port > 0.
std::optional<QNetworkProxy> proxyFromSetting(const QString& text);
// Reads "HttpProxy" and sets the application-wide proxy it asks for.
void applyProxySetting();

// "AppName" of the installer key, or the product name.
QString applicationNameFromInstaller();

// "app-icon.png" beside the executable, else the built-in icon.
QIcon applicationIcon(const QString& executableDir);

// The Russian locale for the C run time ("ru_RU.UTF-8", else the current one)
// and for Qt's system locale, LC_NUMERIC kept "C"; called before the
// application object is made. Returns the C run time's locale name.
QString setRussianLocale();
// Local 8-bit text is UTF-8.
void setUtf8Codec();
// Installs Qt's own Russian texts (dialogs, buttons, network errors) from
// `folder`, by default Qt's translations folder; false when they are missing.
bool loadQtTranslations(const QString& folder = QString());
