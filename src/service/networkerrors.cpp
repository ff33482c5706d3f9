#include "service/networkerrors.h"

namespace service {

namespace {

QString sentenceFor(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Сервер отклонил соединение");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Сервер закрыл соединение");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Сервер не найден");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Сервер не ответил вовремя");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("Нет подключения к сети");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("Ошибка прокси-сервера");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("Адрес не найден на сервере");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("Сервер отказал в доступе");
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("Ошибка на стороне сервера");
    default:
        return QString();
    }
}

} // namespace

QString networkErrorMessage(QNetworkReply::NetworkError code, const QString& qtText)
{
    const QString sentence = sentenceFor(code);
    if (sentence.isEmpty())
        return qtText;
    if (qtText.isEmpty())
        return sentence;
    return sentence + QStringLiteral(" (") + qtText + QLatin1Char(')');
}

} // namespace service
