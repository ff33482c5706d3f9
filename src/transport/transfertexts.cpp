/*
 * Turns a kind of transfer failure into one Russian sentence for the operator, by a single switch
 * that keeps no state. Kinds that come to the same thing for the operator share a sentence, and a
 * general network text is the fallback.
 */
#include "transport/transfertexts.h"

namespace transport {

QString failureText(Failure failure)
{
    // Without a default label, a compiler that checks enum switches can point out a new kind that
    // has no text.
    switch (failure) {
    case Failure::None:
        return QString();
    case Failure::BadUrl:
        return QStringLiteral("Неподдерживаемый адрес сервера");
    case Failure::HostNotFound:
        return QStringLiteral("Сервер не найден");
    case Failure::Refused:
        return QStringLiteral("Сервер отклонил соединение");
    case Failure::Tls:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером");
    case Failure::Proxy:
        return QStringLiteral("Ошибка прокси-сервера");
    // Whichever of the four time limits ran out, the operator reads the same sentence.
    case Failure::ConnectTimeout:
    case Failure::HeadTimeout:
    case Failure::IdleTimeout:
    case Failure::WholeTimeout:
        return QStringLiteral("Сервер не ответил вовремя");
    case Failure::Closed:
        return QStringLiteral("Сервер закрыл соединение");
    case Failure::HeadTooLarge:
        return QStringLiteral("Заголовки ответа сервера слишком велики");
    case Failure::BadReply:
        return QStringLiteral("Сервер прислал неверный ответ");
    case Failure::BodyTooLarge:
        return QStringLiteral("Ответ сервера слишком велик");
    case Failure::BodyCut:
        return QStringLiteral("Сервер оборвал ответ");
    case Failure::BadBody:
        return QStringLiteral("Ответ сервера повреждён");
    case Failure::Redirect:
        return QStringLiteral("Сервер перенаправил запрос по неверному адресу");
    case Failure::Aborted:
        return QStringLiteral("Запрос прерван");
    case Failure::Network:
        // Leaves for the general text below, which also serves a value outside the enum.
        break;
    }
    return QStringLiteral("Ошибка сети");
}

} // namespace transport
