/*
 * Serves a few small HTML pages through handlers registered on the server. A posted login is
 * checked against the server's accounts and ends in a redirect or in the form again; the map, its
 * legend and the schema are built from fixed markup. The handlers keep no state of their own, and
 * the server calls them without holding its mutex, so they may call back into it.
 */
#include "sitepages.h"

#include <QUrl>

namespace sitepages_standin {

namespace {

using Reply = StandinServer::Reply;
using Request = StandinServer::Request;

// Title and body go in as they are, so a caller must escape text that comes from a request.
QByteArray page(const QByteArray& title, const QByteArray& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title
        + "</title><style>body{background:#1b2935;color:#ffffff;font-family:sans-serif;margin:0}"
          "a{color:#ffffff}.marker{position:absolute;display:block;padding:6px 10px;"
          "background:#c0392b;border-radius:12px;text-decoration:none}</style></head><body>"
        + body + "</body></html>";
}

// A refusal also has status 200; the "error" paragraph is what tells it apart.
Reply loginPage(bool refused)
{
    const QByteArray note = refused ? QByteArray("<p id=\"error\">") + LoginRefused + "</p>" : QByteArray();
    return Reply::html(200, page("Вход", "<h1 id=\"login\">Вход</h1>" + note
                                             + "<form method=\"post\" action=\"/login\">"
                                               "<input name=\"User[Login]\"><input name=\"User[Password]\" "
                                               "type=\"password\"><button>Войти</button></form>"));
}

} // namespace

void install(StandinServer& server)
{
    // The server stores the handler, so this pointer lasts as long as the handler does.
    StandinServer* s = &server;
    server.setHandler(QStringLiteral("/login"), [s](const Request& r) {
        if (r.method != "POST")
            return loginPage(false);
        const QString returnUrl = r.field(QStringLiteral("returnUrl"));
        // A path such as "/account/map/embed" passes. A leading "//" is refused because browsers
        // read it as another host, and a missing field is refused too, since an empty text has no
        // leading slash.
        const bool local = returnUrl.startsWith(QLatin1Char('/')) && !returnUrl.startsWith(QLatin1String("//"));
        if (!local || !s->acceptsAccount(r.field(QStringLiteral("User[Login]")),
                                         r.field(QStringLiteral("User[Password]"))))
            return loginPage(true);
        // 303 makes the browser fetch the target with GET instead of posting the password again.
        Reply reply = Reply::html(303, QByteArray());
        reply.headers.append({"Location", returnUrl.toUtf8()});
        return reply;
    });
    server.setHandler(QStringLiteral("/account/map/embed"), [](const Request&) {
        return Reply::html(
            200, page("Карта камер",
                      "<h1 id=\"map\">Карта камер</h1>"
                      "<a class=\"marker\" id=\"m1001\" href=\"#1001\" style=\"left:120px;top:160px\">Вход</a>"
                      "<a class=\"marker\" id=\"m2001\" href=\"#2001#3001\" style=\"left:360px;top:300px\">"
                      "Склад и парковка</a>"
                      "<iframe id=\"legend\" src=\"/account/map/legend#999\" "
                      "style=\"position:absolute;left:40px;bottom:40px;width:240px;height:60px;border:0\">"
                      "</iframe>"));
    });
    // A frame inside the map: its navigations are the browser's own.
    server.setHandler(QStringLiteral("/account/map/legend"), [](const Request&) {
        return Reply::html(200, page("Легенда", "<p>Камеры аккаунта</p>"));
    });
    server.setHandler(QStringLiteral("/account/schema/"), [](const Request& r) {
        // Decoding comes before escaping: "%3Cb%3E" becomes "<b>" and then "&lt;b&gt;". In the
        // other order the decoded tag would reach the page as markup.
        return Reply::html(200, page("Схема объекта",
                                     "<h1 id=\"schema\">Схема объекта " + QUrl::fromPercentEncoding(r.query).toHtmlEscaped().toUtf8()
                                         + "</h1><a id=\"close\" href=\"#close\">Закрыть</a>"));
    });
}

} // namespace sitepages_standin
