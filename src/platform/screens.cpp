#include "platform/screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace brenvik::platform {

namespace {

QScreen* desktopScreen(int index)
{
    const QList<QScreen*> list = QGuiApplication::screens();
    if (index >= 0 && index < list.size())
        return list.at(index);
    return QGuiApplication::primaryScreen();
}

Screens*& replacement()
{
    static Screens* screens = nullptr;
    return screens;
}

} // namespace

int DesktopScreens::count() const { return QGuiApplication::screens().size(); }

QRect DesktopScreens::geometry(int index) const
{
    const QScreen* screen = desktopScreen(index);
    return screen ? screen->geometry() : QRect();
}

QRect DesktopScreens::availableGeometry(int index) const
{
    const QScreen* screen = desktopScreen(index);
    return screen ? screen->availableGeometry() : QRect();
}

void DesktopScreens::showFullScreen(QWidget* window, int index)
{
    if (!window)
        return;
    if (QScreen* screen = desktopScreen(index)) {
        // The native window must exist to be given a screen. The geometry
        // covers the screen also where no window manager applies the
        // full-screen state (a kiosk without one).
        window->winId();
        if (QWindow* handle = window->windowHandle())
            handle->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
    window->showFullScreen();
}

FakeScreens::FakeScreens(const QList<QRect>& geometries, const QList<QRect>& available)
    : geometries_(geometries)
    , available_(available.size() == geometries.size() ? available : geometries)
{
}

QList<QRect> FakeScreens::sideBySide(int n)
{
    QList<QRect> list;
    for (int i = 0; i < n; ++i)
        list.append(QRect(i * 1920, 0, 1920, 1080));
    return list;
}

int FakeScreens::count() const { return geometries_.size(); }

QRect FakeScreens::geometry(int index) const
{
    return geometries_.isEmpty() ? QRect() : geometries_.at(validIndex(index));
}

QRect FakeScreens::availableGeometry(int index) const
{
    return available_.isEmpty() ? QRect() : available_.at(validIndex(index));
}

void FakeScreens::showFullScreen(QWidget* window, int index)
{
    if (!window)
        return;
    const int target = validIndex(index);
    shown_.insert(window, qMakePair(QPointer<QWidget>(window), target));
    window->show();
    window->setGeometry(geometry(target));
}

int FakeScreens::screenOf(const QWidget* window) const
{
    const auto it = shown_.constFind(window);
    if (it == shown_.constEnd() || it->first.isNull())
        return -1;
    return it->second;
}

Screens& screens()
{
    static DesktopScreens desktop;
    return replacement() ? *replacement() : desktop;
}

void setScreens(Screens* screens) { replacement() = screens; }

} // namespace brenvik::platform
