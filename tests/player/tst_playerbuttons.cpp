// The small widgets of a tile's bar, offscreen: the zoom button with its
// popup, the popup frame and the bar itself.

#include "support/testenvironment.h"

#include "player/playerbuttonswidget.h"
#include "player/popupframe.h"
#include "player/zoombutton.h"

#include <QMouseEvent>
#include <QSignalSpy>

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

} // namespace

class TestPlayerButtons : public QObject
{
    Q_OBJECT

private slots:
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
