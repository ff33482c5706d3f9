#include "service/networkerrors.h"

namespace service {

namespace {

QString sentenceFor(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Сервер отклонил соединение");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Сервер закрыл соединение");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Сервер не найден");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Сервер не ответил вовремя");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Запрос прерван");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("Нет подключения к сети");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Сервер перенаправил запрос по неверному адресу");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Ошибка прокси-сервера");
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        return QStringLiteral("Адрес не найден на сервере");
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::AuthenticationRequiredError:
        return QStringLiteral("Сервер отказал в доступе");
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::UnknownContentError:
        return QStringLiteral("Сервер не принял запрос");
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("Ошибка на стороне сервера");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Неподдерживаемый адрес сервера");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("Сервер прислал неверный ответ");
    case QNetworkReply::UnknownNetworkError:
        break;
    }
    return QString();
}

} // namespace

QString networkErrorMessage(QNetworkReply::NetworkError code, int httpStatus)
{
    const QString sentence = sentenceFor(code);
    if (httpStatus >= 400)
        return (sentence.isEmpty() ? QStringLiteral("Сервер не принял запрос") : sentence)
               + QStringLiteral(" (код ответа %1)").arg(httpStatus);
    if (sentence.isEmpty() && code != QNetworkReply::NoError)
        return QStringLiteral("Ошибка сети (код %1)").arg(int(code));
    return sentence;
}

QString replyTooLargeMessage(qint64 maxBytes)
{
    return QStringLiteral("Ответ сервера больше %1\u00a0МБ").arg(maxBytes / (1024 * 1024));
}

QString unreadableReplyMessage(int offset)
{
    return QStringLiteral("Сервер прислал неверный ответ (ошибка разбора в позиции %1)").arg(offset);
}

} // namespace service
