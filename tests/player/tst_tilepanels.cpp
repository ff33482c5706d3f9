// The tile's panels, texts and heat map kept clear of the camera's warnings:
// a plain widget stands for the tile, with a bar along its bottom edge.

#include "player/tilepanels.h"

#include <QFrame>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// The unique_ptr owns the plain widget. The bar, and the frames and labels the tests create on it,
// are its children, so Qt deletes them with it and the raw pointers stay valid only while the Tile
// lives.
struct Tile
{
    std::unique_ptr<QWidget> widget;
    QWidget* bar = nullptr;

    explicit Tile(const QSize& size)
        : widget(std::make_unique<QWidget>())
    {
        widget->resize(size);
        bar = new QWidget(widget.get());
        bar->setGeometry(0, size.height() - 30, size.width(), 30);
        TilePanels::install(widget.get(), bar);
        widget->show();
    }

    // The tile is already visible by now, and Qt does not show a child added later by itself,
    // hence the show(). With overPicture true the frame plays the heat map instead of a panel.
    QFrame* panel(const QSize& size, bool overPicture = false) const
    {
        auto* frame = new QFrame(widget.get());
        frame->setObjectName(QStringLiteral("va-frame"));
        frame->setProperty(TilePanels::PictureOverlayProperty, overPicture);
        frame->resize(size);
        frame->show();
        return frame;
    }

    // QRect::contains wants the whole rectangle inside, so a panel partly outside the room counts
    // as off the tile.
    bool onTile(const QWidget* child) const { return TilePanels::room(widget.get()).contains(child->geometry()); }
};

} // namespace

class TstTilePanels : public QObject
{
    Q_OBJECT

private slots:
    void panelsKeepOffTheWarnings_data()
    {
        QTest::addColumn<QSize>("tileSize");
        QTest::addColumn<QRect>("warnings");
        QTest::addColumn<int>("panels");
        QTest::addColumn<int>("onTile");
        // 150x80 panels, the warnings' icon column in the top left corner.
        QTest::newRow("none") << QSize(480, 270) << QRect() << 3 << 3;
        QTest::newRow("icon column, wide tile") << QSize(480, 270) << QRect(0, 0, 40, 160) << 3 << 3;
        // Only one 150 pixel panel fits across 200, so the three can only stack. Even without gaps
        // they would need 3 x 80 = 240, the full height above the bar, and the third is expected
        // to leave.
        QTest::newRow("icon column, narrow tile") << QSize(200, 270) << QRect(0, 0, 40, 160) << 3 << 2;
        // The bar takes 30 of the 135 rows, so warnings 105 high cover all that is left and no
        // panel may stay.
        QTest::newRow("icons over the whole room") << QSize(240, 135) << QRect(0, 0, 240, 105) << 2 << 0;
        QTest::newRow("icon row along the top") << QSize(480, 270) << QRect(0, 0, 480, 40) << 4 << 4;
    }
    void panelsKeepOffTheWarnings()
    {
        QFETCH(QSize, tileSize);
        QFETCH(QRect, warnings);
        QFETCH(int, panels);
        QFETCH(int, onTile);
        Tile tile(tileSize);
        QList<QFrame*> frames;
        for (int i = 0; i < panels; ++i)
            frames << tile.panel(QSize(150, 80));
        TilePanels::keepClear(tile.widget.get(), warnings);
        int shown = 0;
        for (QFrame* frame : frames) {
            // An empty QRect intersects nothing, so this holds trivially in the "none" row.
            QVERIFY2(!frame->geometry().intersects(warnings), "a panel over the warnings");
            // A panel has two allowed places: wholly in the room, or wholly outside the widget.
            // Lying over the bar fails too, as rect() includes it.
            if (tile.onTile(frame))
                ++shown;
            else
                QVERIFY2(!frame->geometry().intersects(tile.widget->rect()), "a panel half on the tile");
            // Panels that left the tile are skipped here, since they may lie on one another.
            for (QFrame* other : frames)
                QVERIFY(other == frame || !tile.onTile(other) || !other->geometry().intersects(frame->geometry()));
        }
        QCOMPARE(shown, onTile);
        // Gone, the warnings give the room back.
        TilePanels::keepClear(tile.widget.get(), QRect());
        QCOMPARE(frames.first()->pos(), QPoint(0, 0));
    }

    void textsKeepOffTheWarningsAndEachOther()
    {
        Tile tile(QSize(480, 270));
        const QRect warnings(0, 0, 40, 160);
        // Set before the labels exist, so showText has to respect an area given earlier.
        TilePanels::keepClear(tile.widget.get(), warnings);
        auto* message = new QLabel(tile.widget.get());
        auto* custom = new QLabel(tile.widget.get());
        const QString long1 = QStringLiteral("Проход через турникет без карты, второй этаж, северное крыло");
        TilePanels::showText(tile.widget.get(), message, long1, Qt::TopLeftCorner);
        TilePanels::showText(tile.widget.get(), custom, QStringLiteral("Смена охраны <b>в 20:00</b>"), Qt::TopRightCorner);
        for (QLabel* label : {message, custom}) {
            QVERIFY(tile.onTile(label));
            QVERIFY(!label->geometry().intersects(warnings));
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(!message->geometry().intersects(custom->geometry()));
        QCOMPARE(custom->text(), QStringLiteral("Смена охраны <b>в 20:00</b>"));
        // How much fits depends on the font, so both the full text and one cut with an ellipsis
        // pass.
        QVERIFY(message->text() == long1 || message->text().endsWith(QChar(0x2026)));

        // No room clear of the warnings: the text leaves rather than covers them.
        TilePanels::keepClear(tile.widget.get(), QRect(0, 0, 480, 235));
        // Of the 240 rows above the bar 235 are covered, and the 5 left are too few for a line of
        // text.
        for (QLabel* label : {message, custom})
            QVERIFY(!label->geometry().intersects(tile.widget->rect()));
        TilePanels::keepClear(tile.widget.get(), QRect());
        QVERIFY(tile.onTile(message));
        QCOMPARE(message->pos(), QPoint(0, 0));
    }

    void warningsShrinkOnlyWhenThePicturesAgree()
    {
        Tile tile(QSize(480, 270));
        QWidget* heat = tile.panel(tile.widget->size(), true);
        const QRect two(0, 0, 40, 80);
        const QRect four(0, 0, 40, 160);
        TilePanels::followWarnings(tile.widget.get(), two);
        QCOMPARE(TilePanels::clearArea(tile.widget.get()), two);
        TilePanels::followWarnings(tile.widget.get(), four); // grows at once
        QCOMPARE(TilePanels::clearArea(tile.widget.get()), four);
        QCOMPARE(heat->pos(), QPoint(0, 0)); // the heat map is no panel: not moved
        // A widget without a mask returns an empty region, which would also pass the next check.
        // The point (10, 150) lies inside the four-icon area only, (100, 150) outside both.
        QVERIFY(!heat->mask().isEmpty());
        QVERIFY(!heat->mask().contains(QPoint(10, 150)));
        QVERIFY(heat->mask().contains(QPoint(100, 150)));
        // Starting at 1 gives one call fewer than ShrinkPictures, so the larger area must still
        // stand after each.
        for (int i = 1; i < TilePanels::ShrinkPictures; ++i) {
            TilePanels::followWarnings(tile.widget.get(), two);
            QCOMPARE(TilePanels::clearArea(tile.widget.get()), four);
        }
        TilePanels::followWarnings(tile.widget.get(), four); // a picture disagrees: counted anew
        for (int i = 1; i < TilePanels::ShrinkPictures; ++i)
            TilePanels::followWarnings(tile.widget.get(), two);
        QCOMPARE(TilePanels::clearArea(tile.widget.get()), four);
        // This call completes an unbroken run of ShrinkPictures, and only now does the area
        // shrink.
        TilePanels::followWarnings(tile.widget.get(), two);
        QCOMPARE(TilePanels::clearArea(tile.widget.get()), two);
        // Elsewhere: both are kept until the pictures agree.
        const QRect right(440, 0, 40, 80);
        TilePanels::followWarnings(tile.widget.get(), right);
        // united() gives the bounding rectangle, here 480x80, so the gap between the two is kept
        // clear as well.
        QCOMPARE(TilePanels::clearArea(tile.widget.get()), two.united(right));
        // Unlike followWarnings, keepClear takes effect at once, without waiting for pictures to
        // agree.
        TilePanels::keepClear(tile.widget.get(), QRect());
        QVERIFY(heat->mask().isEmpty());
    }
};

QTEST_MAIN(TstTilePanels)
#include "tst_tilepanels.moc"
