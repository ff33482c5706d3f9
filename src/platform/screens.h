#pragma once

// The desktop's monitors, numbered from 0 in the desktop's order. The program
// reaches them only through this layer, so that tests can give it any number
// of screens.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace brenvik::platform {

// Told when monitors come or go: the desktop's, or a fake's.
class ScreenChanges : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changed();
};

// The one notifier; the desktop's monitors are watched from the first call
// made once the application object exists.
ScreenChanges& screenChanges();

class Screens
{
public:
    virtual ~Screens() = default;

    virtual int count() const = 0;
    // An index outside 0..count()-1 means the primary screen (0); with no
    // screen at all the rectangles are null.
    virtual QRect geometry(int index) const = 0;
    virtual QRect availableGeometry(int index) const = 0;
    // Shows the top-level `window` full screen on screen `index` (the
    // primary screen when there is no such screen).
    virtual void showFullScreen(QWidget* window, int index) = 0;
    // Puts the top-level `window` on screen `index` (the primary screen when
    // there is no such screen) without showing it.
    virtual void place(QWidget* window, int index) = 0;
    // The screen the window lies on, -1 when unknown.
    virtual int screenOf(const QWidget* window) const = 0;

    // `index` when it names a screen, else 0.
    int validIndex(int index) const { return index >= 0 && index < count() ? index : 0; }
};

// The real screens: QGuiApplication::screens().
class DesktopScreens : public Screens
{
public:
    int count() const override;
    QRect geometry(int index) const override;
    QRect availableGeometry(int index) const override;
    void showFullScreen(QWidget* window, int index) override;
    void place(QWidget* window, int index) override;
    int screenOf(const QWidget* window) const override;
};

// A set of screens for tests. Windows are given the screen's rectangle and
// shown; the screen each was shown on is remembered. Monitors can be taken
// away and given back, as when one is unplugged: the windows of a monitor
// that goes move to the primary one, as the desktop moves them.
class FakeScreens : public Screens
{
public:
    // `available` defaults to the geometries.
    explicit FakeScreens(const QList<QRect>& geometries, const QList<QRect>& available = {});
    // N screens of 1920 x 1080 side by side, each with a 40 px bar at its bottom.
    static QList<QRect> sideBySide(int n);

    int count() const override;
    QRect geometry(int index) const override;
    QRect availableGeometry(int index) const override;
    void showFullScreen(QWidget* window, int index) override;
    void place(QWidget* window, int index) override;
    // The screen the window was last shown on or placed on, -1 when never (or deleted).
    int screenOf(const QWidget* window) const override;

    // The monitors change to these (work areas = the geometries); told
    // through screenChanges().
    void setGeometries(const QList<QRect>& geometries);

private:
    void record(QWidget* window, int index);

    QList<QRect> geometries_;
    QList<QRect> available_;
    QHash<const QWidget*, QPair<QPointer<QWidget>, int>> shown_;
};

// The screens the program uses: the desktop's unless replaced.
Screens& screens();
// Replaces them (not owned; it must outlive its use); null restores the desktop's.
void setScreens(Screens* screens);

} // namespace brenvik::platform
