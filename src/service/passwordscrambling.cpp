/*
 * Scrambles text by xor-ing its bytes with a repeating key and reverses that with the same key,
 * which the password functions fetch anew on each call.
 */
#include "service/passwordscrambling.h"

#include "service/settings.h"
#include "service/settingskeys.h"

#include <QByteArray>

namespace {

QByteArray xorBytes(QByteArray bytes, const QByteArray& key)
{
    // Also keeps the modulo below from dividing by zero.
    if (key.isEmpty())
        return bytes;
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes.at(i) ^ key.at(i % key.size()));
    return bytes;
}

} // namespace

// The QByteArray overloads of fromLatin1/fromUtf8 stop at the first zero
// byte; the sized ones keep it.
QString xorWithKey(const QString& text, const QString& key)
{
    const QByteArray bytes = xorBytes(text.toUtf8(), key.toUtf8());
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString unxorWithKey(const QString& scrambled, const QString& key)
{
    // Latin-1 gives back one byte per character, as xorWithKey() made them; decoding as UTF-8 has
    // to wait until the xor is undone.
    const QByteArray bytes = xorBytes(scrambled.toLatin1(), key.toUtf8());
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

QString passwordScrambleKey()
{
    const QString fallback = QStringLiteral("Tq7vRm2x");
    const QString key = getInstallerString(keys::PasswordScrambleKey, fallback);
    return key.isEmpty() ? fallback : key;
}

QString scramblePassword(const QString& text)
{
    return text.isEmpty() ? QString() : xorWithKey(text, passwordScrambleKey());
}

QString unscramblePassword(const QString& scrambled)
{
    return scrambled.isEmpty() ? QString() : unxorWithKey(scrambled, passwordScrambleKey());
}
