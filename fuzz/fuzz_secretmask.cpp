// The secret masking over arbitrary text with a planted secret: the first
// byte picks the form the secret is planted in, the rest is split at its
// middle into the text before and after it. The masked text never holds
// the secret.

#include "service/secretmask.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString Secret = QStringLiteral("Qx7planted9Zk");

void check(const QString& masked, const char* what)
{
    if (masked.contains(Secret)) {
        std::fprintf(stderr, "%s kept the secret: %s\n", what, qPrintable(masked));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));
    // Masking on its own, for crashes and unbounded work.
    maskSecrets(text);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    maskFormBody(bytes);
    // The head of a reply is the head of the whole masked text (read as a
    // byte array is: up to its first NUL).
    const QString masked = maskSecrets(QString::fromUtf8(bytes));
    const int headChars = data[0] % 64;
    int length = -1;
    if (maskedHead(bytes, headChars, &length) != masked.left(headChars) || length != masked.size()) {
        std::fprintf(stderr, "maskedHead differs from the whole text's head\n");
        std::abort();
    }
    if (text.contains(QStringLiteral("Qx7")) || text.contains(QLatin1Char('\\')))
        return 0;
    const QString before = text.left(text.size() / 2);
    const QString after = text.mid(text.size() / 2);
    // Planted outside any JSON string: inside one, it is no key or pair.
    if (before.count(QLatin1Char('"')) % 2 != 0)
        return 0;
    static const char* const forms[] = {
        "&Password=%1&", " SessionID=%1 ", "?auth=%1&", "\"Password\":\"%1\"", "{\"sessionid\": \"%1\"}",
        " http://user:%1@host/ ",
    };
    const int form = data[0] % int(sizeof forms / sizeof forms[0]);
    const QString planted = before + QString::fromLatin1(forms[form]).arg(Secret) + after;
    check(maskSecrets(planted), "maskSecrets");
    return 0;
}
