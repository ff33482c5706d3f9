/*
 * Gives access to the monitors through a replaceable Screens object: DesktopScreens asks
 * QGuiApplication, FakeScreens keeps its own rectangles and remembers where it put each window.
 * screens() picks the replacement when one is set. Changes from either side, and the replacement
 * itself, are told through the single notifier of screenChanges(), so listeners need not know
 * which kind is in use.
 */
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
    // Null when the desktop has no screen at all, which is why the callers test the result.
    return QGuiApplication::primaryScreen();
}

Screens*& replacement()
{
    static Screens* screens = nullptr;
    return screens;
}

// The native window must exist to be given a screen.
void moveToScreen(QWidget* window, QScreen* screen)
{
    // Called for its side effect: winId() creates the native window, and without one
    // windowHandle() may be null.
    window->winId();
    if (QWindow* handle = window->windowHandle())
        handle->setScreen(screen);
}

} // namespace

ScreenChanges& screenChanges()
{
    static ScreenChanges* changes = new ScreenChanges;
    static bool watching = false;
    // A call made before the application object exists leaves `watching` false, so a later call
    // still connects the signals, and does so once.
    if (!watching && qGuiApp) {
        watching = true;
        // Queued: the desktop's list is whole again by the time it is read.
        const auto tell = [] { emit changes->changed(); };
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, changes, tell, Qt::QueuedConnection);
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, changes, tell, Qt::QueuedConnection);
    }
    return *changes;
}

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
        // The geometry covers the screen also where no window manager
        // applies the full-screen state (a kiosk without one).
        moveToScreen(window, screen);
        window->setGeometry(screen->geometry());
    }
    // Runs even when no screen was found; the window is then shown without being moved.
    window->showFullScreen();
}

void DesktopScreens::place(QWidget* window, int index)
{
    if (!window)
        return;
    if (QScreen* screen = desktopScreen(index))
        moveToScreen(window, screen);
}

int DesktopScreens::screenOf(const QWidget* window) const
{
    const QWindow* handle = window ? window->windowHandle() : nullptr;
    // The handle is null until the native window exists, so a window never shown or placed can
    // give -1.
    return handle ? QGuiApplication::screens().indexOf(handle->screen()) : -1;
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
    // validIndex() answers 0 even for an empty list, so emptiness has to be tested before at().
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
    // Recorded before show(), so code that runs while the window is being shown already finds its
    // screen through screenOf().
    record(window, target);
    window->show();
    window->setGeometry(geometry(target));
}

void FakeScreens::place(QWidget* window, int index)
{
    if (window)
        record(window, validIndex(index));
}

void FakeScreens::record(QWidget* window, int index)
{
    // A window shown or placed again replaces its earlier entry. The QPointer beside the raw key
    // tells whether the window still exists.
    shown_.insert(window, qMakePair(QPointer<QWidget>(window), index));
}

void FakeScreens::setGeometries(const QList<QRect>& geometries)
{
    geometries_ = geometries;
    available_ = geometries;
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        QWidget* window = it->first.data();
        // Going from three monitors to two, a window on index 2 moves to 0, while windows on 0 and
        // 1 keep their index and their geometry.
        if (!window || it->second < geometries_.size())
            continue;
        // Its monitor is gone: the window is on the primary one now.
        it->second = 0;
        if (!geometries_.isEmpty())
            window->setGeometry(geometries_.first());
    }
    // Sent last, so listeners see the new rectangles and the windows already moved.
    emit screenChanges().changed();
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

void setScreens(Screens* screens)
{
    replacement() = screens;
    emit screenChanges().changed();
}

} // namespace brenvik::platform
