// The small widgets of a tile's bar, offscreen: the zoom button with its
// popup, the popup frame, the bar itself and the row of a tile's bar.

#include "support/testenvironment.h"

#include "player/audiobutton.h"
#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "player/popupframe.h"
#include "player/ptzbutton.h"
#include "player/tilemenu.h"
#include "player/titleelider.h"
#include "player/zoombutton.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>

#include <memory>

namespace {

// Counts the mouse moves that reach it.
class MoveCounter : public QWidget
{
public:
    int moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        ++moves;
        event->accept();
    }
};

class MoveFilter : public QObject
{
public:
    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            ++moves;
        return false;
    }
};

// A bar with a zoom button, as a tile has it.
struct Bar
{
    Bar()
    {
        window.resize(300, 200);
        window.move(100, 300);
        button = new ZoomButton(&window);
        button->setCheckable(true);
        button->setText(QStringLiteral("x1.0"));
        button->setGeometry(40, 120, 30, 30);
        window.show();
    }
    QWidget window;
    ZoomButton* button;
};

// The popup sits with its left edge on the button's and its bottom edge one pixel above the button's top.
QRect expectedPopupGeometry(const ZoomButton* button)
{
    const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
    return QRect(topLeft.x(), topLeft.y() - 1 - ZoomButton::PopupHeight, ZoomButton::PopupWidth,
                 ZoomButton::PopupHeight);
}

// The tile's bar buttons by the names the bar-row table uses.
QMap<QString, QPushButton*> barButtons(const FFmpegPlayer* tile)
{
    QMap<QString, QPushButton*> buttons;
    buttons.insert(QStringLiteral("analytics"), tile->analyticsButton());
    buttons.insert(QStringLiteral("audio"), tile->audioButton());
    buttons.insert(QStringLiteral("add"), tile->addButton());
    buttons.insert(QStringLiteral("fullscreen"), tile->fullscreenButton());
    buttons.insert(QStringLiteral("ptz"), tile->ptzButton());
    buttons.insert(QStringLiteral("snapshot"), tile->snapshotButton());
    buttons.insert(QStringLiteral("zoom"), tile->zoomButton());
    buttons.insert(QStringLiteral("devices"), tile->devicesButton());
    buttons.insert(QStringLiteral("ticker"), tile->tickerButton());
    buttons.insert(QStringLiteral("rename"), tile->renameButton());
    return buttons;
}

QStringList namesOf(const QList<QWidget*>& widgets, const FFmpegPlayer* tile)
{
    const auto buttons = barButtons(tile);
    QStringList names;
    for (QWidget* widget : widgets)
        names << buttons.key(static_cast<QPushButton*>(widget), QStringLiteral("?"));
    return names;
}

// The entries a menu offers for buttons left out of the bar, by the button each clicks.
QList<QAction*> leftOutEntries(const QMenu* menu)
{
    QList<QAction*> found;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && !action->menu() && action->data().toInt() <= tilemenu::LeftOutButton)
            found << action;
    }
    return found;
}

} // namespace

class TestPlayerButtons : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { FFmpegPlayer::setMenuExec(nullptr); }

    // Which buttons leave the bar where it cannot hold them and the least of
    // the name, in what order, and that each stays reachable: from the more
    // button while it has room, from the tile's menu always.
    void barRowLeavesButtonsInOrder_data()
    {
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("places"); // 30 px places beside the least of the name
        QTest::addColumn<QStringList>("leftOut");
        QTest::addColumn<bool>("more");
        QTest::addColumn<bool>("leastName");
        QTest::addColumn<bool>("camera"); // false: an empty cell, no name

        const QStringList plain{"add", "fullscreen", "snapshot", "zoom"};
        const QStringList all{"analytics", "audio", "add",     "fullscreen", "ptz",
                              "snapshot",  "zoom",  "devices", "ticker",     "rename"};
        const QStringList intercom{"analytics", "audio", "add", "fullscreen", "snapshot", "zoom", "devices", "ticker"};
        QTest::newRow("room for all") << plain << 4 << QStringList() << false << true << true;
        QTest::newRow("one slot short: add, then zoom")
            << plain << 3 << QStringList{"add", "zoom"} << true << true << true;
        QTest::newRow("all ten in ten slots") << all << 10 << QStringList() << false << true << true;
        QTest::newRow("all ten in nine: rename, ticker")
            << all << 9 << QStringList{"ticker", "rename"} << true << true << true;
        QTest::newRow("all ten in six") << all << 6
                                        << QStringList{"analytics", "add", "zoom", "ticker", "rename"}
                                        << true << true << true;
        QTest::newRow("intercom in three: sound and devices stay")
            << intercom << 3 << QStringList{"analytics", "add", "fullscreen", "snapshot", "zoom", "ticker"} << true
            << true << true;
        // Then the camera's own buttons leave for the name, from its side; the
        // more button stays to offer them.
        QTest::newRow("intercom in two: sound leaves, devices stay")
            << intercom << 2 << QStringList{"analytics", "audio", "add", "fullscreen", "snapshot", "zoom", "ticker"}
            << true << true << true;
        QTest::newRow("sound, PTZ and devices in two")
            << QStringList{"audio", "add", "fullscreen", "ptz", "devices"} << 2
            << QStringList{"audio", "add", "fullscreen", "ptz"} << true << true << true;
        QTest::newRow("sound and PTZ in one: the more button offers both")
            << QStringList{"audio", "ptz"} << 1 << QStringList{"audio", "ptz"} << true << true << true;
        QTest::newRow("intercom in one: the more button alone") << intercom << 1 << intercom << true << true << true;
        // Not even the more button beside the least of the name: the name's
        // "…" offers the buttons, and so does the tile's menu.
        QTest::newRow("intercom beside the name alone: its \"…\" offers them")
            << intercom << 0 << intercom << false << true << true;
        // An empty cell offers its add button above all: its sound and PTZ,
        // of no camera, leave before it.
        const QStringList empty{"analytics", "audio", "add", "fullscreen", "ptz", "snapshot", "zoom"};
        QTest::newRow("empty cell in five: add stays")
            << empty << 5 << QStringList{"analytics", "snapshot", "zoom"} << true << false << false;
        QTest::newRow("empty cell in two: add and more")
            << empty << 2 << QStringList{"analytics", "audio", "fullscreen", "ptz", "snapshot", "zoom"} << true
            << false << false;
    }
    void barRowLeavesButtonsInOrder()
    {
        QFETCH(QStringList, shown);
        QFETCH(int, places);
        QFETCH(QStringList, leftOut);
        QFETCH(bool, more);
        QFETCH(bool, leastName);
        QFETCH(bool, camera);

        auto tile = std::make_unique<FFmpegPlayer>(nullptr);
        const QString name = QStringLiteral("Главный вход со стороны улицы Ленина");
        if (camera) {
            tile->prepareOpen(5, QDateTime(), name, false, true, false, QJsonArray(), false, false, QJsonObject(),
                              1.0);
            tile->titleLabel()->setText(name);
        }
        const auto buttons = barButtons(tile.get());
        for (auto it = buttons.cbegin(); it != buttons.cend(); ++it)
            it.value()->setVisible(shown.contains(it.key()));
        tile->resize(400, 200);
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile.get()));
        QLabel* title = tile->titleLabel();
        const int least = TitleElider::leastWidth(title);
        QCOMPARE(least > 0, camera);
        // The bar is 2 px narrower than the tile; a few pixels more than the places.
        tile->resize(least + places * FFmpegPlayer::BarHeight + 2 + 7, 200);
        PlayerButtonsWidget* bar = tile->buttonsWidget();
        BarLayout* row = bar->barLayout();
        QTRY_COMPARE(bar->width(), tile->width() - 2);
        QTRY_COMPARE(namesOf(row->leftOut(), tile.get()), leftOut);
        QCOMPARE(row->moreShown(), more);

        // In the bar, whole and apart, or wholly out of it.
        QWidget* moreButton = row->moreButton();
        QCOMPARE(bar->rect().contains(moreButton->geometry()), more);
        QList<QWidget*> inBar;
        for (const QString& key : shown) {
            QWidget* button = buttons.value(key);
            const bool out = leftOut.contains(key);
            QVERIFY2(out ? !bar->rect().intersects(button->geometry()) : bar->rect().contains(button->geometry()),
                     qPrintable(key));
            if (!out)
                inBar << button;
        }
        if (more)
            inBar << moreButton;
        std::sort(inBar.begin(), inBar.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        for (int i = 0; i < inBar.size(); ++i) {
            QCOMPARE(inBar.at(i)->width(), FFmpegPlayer::BarHeight);
            if (i > 0)
                QVERIFY(inBar.at(i - 1)->geometry().right() < inBar.at(i)->x());
        }
        // The name before the first button; its first letters and "…" at the least.
        QVERIFY(title->x() == 0 && (inBar.isEmpty() || title->geometry().right() < inBar.first()->x()));
        if (leastName) {
            QVERIFY2(title->width() >= least, qPrintable(title->text()));
            QTRY_VERIFY(title->text().endsWith(QChar(0x2026)));
            QVERIFY2(title->text().startsWith(name.left(TitleElider::LeastLetters)), qPrintable(title->text()));
        }

        // Reachable: each entry of the tile's menu, and of the more button's,
        // clicks its button.
        QMap<QString, std::shared_ptr<QSignalSpy>> clicks;
        for (const QString& key : leftOut) {
            QPushButton* button = buttons.value(key);
            QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            clicks.insert(key, std::make_shared<QSignalSpy>(button, &QAbstractButton::clicked));
        }
        // From the tile's menu, the more button, and the name's "…" standing for it.
        enum Way { Menu, MoreButton, NameMark };
        for (Way way : {Menu, MoreButton, NameMark}) {
            if ((way == MoreButton && !more) || (way == NameMark && (more || leftOut.isEmpty())))
                continue;
            QPoint mark(-1, -1);
            if (way == NameMark) {
                for (int x = 0; x < title->width() && mark.x() < 0; ++x) {
                    if (TitleElider::isOnMoreMark(title, QPoint(x, title->height() / 2)))
                        mark = QPoint(x + 4, title->height() / 2);
                }
                QVERIFY2(mark.x() >= 0 && title->text().contains(QChar(0x2026)), qPrintable(title->text()));
            }
            for (int i = 0; i < leftOut.size(); ++i) {
                QStringList offered;
                FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) -> QAction* {
                    const QList<QAction*> found = leftOutEntries(menu);
                    for (QAction* action : found)
                        offered << action->text();
                    return found.value(i);
                });
                if (way == MoreButton)
                    static_cast<QPushButton*>(moreButton)->click();
                else if (way == NameMark)
                    QTest::mouseClick(title, Qt::LeftButton, Qt::NoModifier, mark);
                else
                    tile->showContextMenu(QPoint(5, 5));
                QCOMPARE(offered.size(), leftOut.size());
                // Named by its tool tip, or by its text where it has none ("PTZ").
                const QPushButton* button = buttons.value(leftOut.at(i));
                const QString tip = button->toolTip().isEmpty() ? button->text() : button->toolTip();
                QVERIFY2(offered.at(i).startsWith(tip) && !tip.isEmpty(), qPrintable(offered.at(i)));
                QCOMPARE(clicks.value(leftOut.at(i))->count(), way == Menu ? 1 : 2);
            }
        }
        FFmpegPlayer::setMenuExec(nullptr);
        tile->zoomButton()->popup()->hide();
    }

    void textFollowsTheReportedZoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 1.0 << "x1.0";
        QTest::newRow("step") << 2.5 << "x2.5";
        QTest::newRow("limit") << 5.0 << "x5.0";
        QTest::newRow("beyond one decimal") << 3.04 << "x3.0";
    }
    void textFollowsTheReportedZoom()
    {
        QFETCH(double, zoom);
        QFETCH(QString, text);
        ZoomButton button;
        button.zoomChanged(zoom);
        QCOMPARE(button.text(), text);
    }

    // Plus and minus only ask; the text waits for the stream's answer.
    void plusAndMinusAskForAZoomStep()
    {
        Bar bar;
        QSignalSpy zoomed(bar.button, &ZoomButton::zoomed);
        QTest::mouseClick(bar.button, Qt::LeftButton);
        QVERIFY(bar.button->popup()->isVisible());
        QTest::mouseClick(bar.button->plusButton(), Qt::LeftButton);
        QTest::mouseClick(bar.button->plusButton(), Qt::LeftButton);
        QTest::mouseClick(bar.button->minusButton(), Qt::LeftButton);
        QCOMPARE(zoomed.count(), 3);
        QCOMPARE(zoomed.at(0).at(0).toBool(), true);
        QCOMPARE(zoomed.at(1).at(0).toBool(), true);
        QCOMPARE(zoomed.at(2).at(0).toBool(), false);
        QCOMPARE(bar.button->text(), QStringLiteral("x1.0"));
        // The popup stays open across steps.
        QVERIFY(bar.button->popup()->isVisible());
        QVERIFY(bar.button->isChecked());
    }

    void checkAndPopupGoTogether()
    {
        Bar bar;
        PopupFrame* popup = bar.button->popup();
        QVERIFY(popup->isWindow());
        QVERIFY(popup->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!popup->isVisible());

        QTest::mouseClick(bar.button, Qt::LeftButton);
        QVERIFY(bar.button->isChecked());
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->geometry(), expectedPopupGeometry(bar.button));

        // Unchecking hides the popup.
        QTest::mouseClick(bar.button, Qt::LeftButton);
        QVERIFY(!bar.button->isChecked());
        QVERIFY(!popup->isVisible());

        // Hiding the popup by other means unchecks the button.
        QTest::mouseClick(bar.button, Qt::LeftButton);
        QVERIFY(popup->isVisible());
        QSignalSpy hidden(popup, &PopupFrame::wasHidden);
        popup->hide();
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!bar.button->isChecked());
    }

    void openPopupFollowsTheButton()
    {
        Bar bar;
        PopupFrame* popup = bar.button->popup();
        QTest::mouseClick(bar.button, Qt::LeftButton);
        bar.button->move(150, 100);
        QCOMPARE(popup->geometry(), expectedPopupGeometry(bar.button));

        // A closed popup stays where it is and closed.
        QTest::mouseClick(bar.button, Qt::LeftButton);
        const QRect closedAt = popup->geometry();
        bar.button->move(10, 10);
        QVERIFY(!popup->isVisible());
        QCOMPARE(popup->geometry(), closedAt);
    }

    // Moves without a pressed button go on to the tile under the bar.
    void barPassesMouseMovesOn()
    {
        MoveCounter tile;
        tile.setMouseTracking(true);
        tile.resize(200, 100);
        auto* bar = new PlayerButtonsWidget(&tile);
        bar->setGeometry(1, 69, 198, 30);
        tile.show();
        QVERIFY(bar->hasMouseTracking());

        // The tile watches the bar through an event filter, which sees moves only on a tracking widget.
        MoveFilter filter;
        bar->installEventFilter(&filter);

        QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), bar->mapToGlobal(QPoint(20, 10)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QCOMPARE(filter.moves, 1);
        QCOMPARE(tile.moves, 1);
    }
};

BRENVIK_TEST_MAIN(TestPlayerButtons)
#include "tst_playerbuttons.moc"
