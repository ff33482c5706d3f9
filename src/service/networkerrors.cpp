/*
 * Turns a transport failure, a Qt network error or an HTTP status into one Russian sentence for
 * the operator. An HTTP status of 400 or more is first mapped to a Qt error, so transfers of
 * either kind draw on the same table of sentences. That table answers with an empty string where
 * it has nothing to say, and networkErrorMessage() decides whether this means success or calls for
 * a general text with a number.
 */
#include "service/networkerrors.h"

#include "transport/transfertexts.h"

namespace service {

namespace {

// Empty both for NoError and for a code without a sentence of its own; the caller tells the two
// apart by looking at the code again. The switch has no default, so a compiler that checks enum
// switches can point out an enumerator left unhandled.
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
    // Leaves the switch for the empty return, so that the caller names the code by its number:
    // "Ошибка сети (код 99)".
    case QNetworkReply::UnknownNetworkError:
        break;
    }
    return QString();
}

// The error Qt's HTTP layer gave an HTTP error status.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    // 500 has its own case, so the comparison only splits the rest: 502 becomes
    // UnknownServerError, 422 UnknownContentError. A status below 400 would also end as a content
    // error; transferErrorMessage() does not pass one.
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

} // namespace

QString transferErrorMessage(transport::Failure failure, int httpStatus)
{
    // A transport failure outranks the status: with both present, the status is not mentioned.
    if (failure != transport::Failure::None)
        return transport::failureText(failure);
    // For example, 404 becomes ContentNotFoundError and then "Адрес не найден на сервере (код
    // ответа 404)".
    if (httpStatus >= 400)
        return networkErrorMessage(errorOfStatus(httpStatus), httpStatus);
    return QString();
}

QString networkErrorMessage(QNetworkReply::NetworkError code, int httpStatus)
{
    const QString sentence = sentenceFor(code);
    // An error status gets a text even when the code is NoError. The parentheses around the choice
    // are needed: "+" binds tighter than "?:", and without them the number would follow only the
    // table's sentence.
    if (httpStatus >= 400)
        return (sentence.isEmpty() ? QStringLiteral("Сервер не принял запрос") : sentence)
               + QStringLiteral(" (код ответа %1)").arg(httpStatus);
    // Without the NoError test a successful request would be reported as an error with code 0.
    if (sentence.isEmpty() && code != QNetworkReply::NoError)
        return QStringLiteral("Ошибка сети (код %1)").arg(int(code));
    return sentence;
}

QString unreadableReplyMessage(int offset)
{
    return QStringLiteral("Сервер прислал неверный ответ (ошибка разбора в позиции %1)").arg(offset);
}

} // namespace service
