/*
 * Asks the desktop's file manager over the session bus to select a file, and opens the containing
 * folder if that fails. A hook, when set, replaces both steps.
 */
#include "platform/filemanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <atomic>

namespace brenvik::platform {

namespace {

ShowInFolderHook& hook()
{
    static ShowInFolderHook fn;
    return fn;
}
std::atomic<int> timeoutMs{500};

bool askFileManager(const QString& filePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs.load());
    // A timeout arrives as an error reply too, so a silent file manager also leads to the
    // fallback.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qDebug() << "FileManager1.ShowItems:" << reply.errorName();
        return false;
    }
    return true;
}

} // namespace

void setShowInFolderHook(ShowInFolderHook fn) { hook() = std::move(fn); }
// Zero or less restores 500, as Qt reads -1 as its much longer default.
void setFileManagerTimeout(int ms) { timeoutMs.store(ms > 0 ? ms : 500); }

bool showInFolder(const QString& filePath)
{
    // The hook gets the path as given, before the existence check.
    if (hook())
        return hook()(filePath);
    const QFileInfo info(filePath);
    if (!info.exists())
        return false;
    if (askFileManager(info.absoluteFilePath()))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace brenvik::platform
