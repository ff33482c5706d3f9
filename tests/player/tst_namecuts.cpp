// How names shown together are cut so that each tells its camera from the
// others: the cuts of sets of names, and the view a grid's tiles share of
// their names, offscreen.

#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "player/namecuts.h"
#include "player/tilenames.h"
#include "player/titleelider.h"

#include <QGridLayout>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

constexpr QChar Ellipsis(0x2026);

QStringList numbered(const QString& name, int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("%1 %2").arg(name).arg(i);
    return names;
}

// The names as they read at the least, and with `extra` more units of their beginnings.
QStringList shown(const QStringList& names, const QVector<NameCut>& cuts, int extra)
{
    QStringList texts;
    for (int i = 0; i < names.size(); ++i)
        texts << tilenames::cutText(names.at(i), cuts.at(i), cuts.at(i).leastHead + extra);
    return texts;
}

} // namespace

class TestNameCuts : public QObject
{
    Q_OBJECT

private slots:
    // Every set: each name reads differently from the others at its least and
    // with more of its beginning, six letters at the least, as a beginning,
    // "…" and an end of itself; some names as they must read.
    void cutsTellNamesApart_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected"); // "name=least text" for some of them

        QTest::newRow("Шлагбаум N") << numbered(QStringLiteral("Шлагбаум"), 64)
                                    << QStringList{"Шлагбаум 3=Шлагб…3", "Шлагбаум 11=Шлаг…11", "Шлагбаум 1=Шлагб…1"};
        QTest::newRow("Камера N") << numbered(QStringLiteral("Камера"), 64)
                                  << QStringList{"Камера 12=Каме…12", "Камера 64=Каме…64"};
        // A name that is the beginning of another keeps its end too.
        QTest::newRow("a name inside another")
            << QStringList{"Камера 1", "Камера 10"} << QStringList{"Камера 1=Камер…1", "Камера 10=Каме…10"};
        // The number alone reads alike: the word before it comes too.
        QStringList places;
        for (const char* place : {"въезд", "выезд", "рампа", "склад"})
            for (int i = 1; i <= 16; ++i)
                places << QStringLiteral("Складской комплекс, %1 %2").arg(QString::fromUtf8(place)).arg(i);
        QTest::newRow("20-letter beginning")
            << places
            << QStringList{"Складской комплекс, въезд 1=Скл…въезд 1", "Складской комплекс, рампа 16=Скл…рампа 16"};
        // Names that differ within their first six letters keep their beginnings.
        QTest::newRow("lone long name")
            << (QStringList{"Погрузочная площадка склада номер восемь"} + numbered(QStringLiteral("Камера"), 63))
            << QStringList{"Погрузочная площадка склада номер восемь=Погруз…"};
        QTest::newRow("no beginnings shared")
            << QStringList{"Переговорная", "Периметр", "Парковка север", "Парковка юг"}
            << QStringList{"Переговорная=Перего…", "Периметр=Периме…", "Парковка север=Пар…север",
                           "Парковка юг=Парк…юг"};
        QTest::newRow("a letter at the end") << QStringList{"Стеллажи А", "Стеллажи Б"}
                                             << QStringList{"Стеллажи А=Стелл…А"};
        // Deep inside a long word: kept from where it differs.
        QTest::newRow("inside a long word")
            << QStringList{"Видеонаблюдение северное", "Видеонаблюдение северный"}
            << QStringList{"Видеонаблюдение северное=Виде…ое"};
        // Outside the basic plane: a letter is never split.
        QTest::newRow("emoji") << QStringList{"Камера наблюдения \U0001F600", "Камера наблюдения \U0001F601"}
                               << QStringList{"Камера наблюдения \U0001F600=Камера…\U0001F600"};
        // Repeated and empty names, a right-to-left name in its isolate: no end kept.
        QTest::newRow("repeated, empty, right to left")
            << QStringList{"Вход", "Вход", "", QStringLiteral("\u2068שער ראשי 1\u2069"),
                           QStringLiteral("\u2068שער ראשי 2\u2069")}
            << QStringList{"Вход=Вход"};
    }
    void cutsTellNamesApart()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        const QVector<NameCut> cuts = tilenames::cutsOf(names);
        QCOMPARE(cuts.size(), names.size());
        for (const QString& pair : expected) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            const int i = names.indexOf(name);
            QVERIFY2(i >= 0, qPrintable(name));
            QCOMPARE(tilenames::cutText(name, cuts.at(i), cuts.at(i).leastHead), pair.section(QLatin1Char('='), 1));
        }
        for (int extra = 0; extra <= 4; ++extra) {
            const QStringList texts = shown(names, cuts, extra);
            for (int i = 0; i < names.size(); ++i) {
                const QString& name = names.at(i);
                const QString& text = texts.at(i);
                const QByteArray what = (name + QStringLiteral(" -> ") + text).toUtf8();
                if (text == name)
                    continue;
                if (name.contains(QChar(0x2068))) {
                    QVERIFY2(cuts.at(i).tailStart < 0, what);
                    continue;
                }
                const int mark = text.indexOf(Ellipsis);
                QVERIFY2(mark > 0 && name.startsWith(text.left(mark)) && name.endsWith(text.mid(mark + 1)), what);
                QVERIFY2(tilenames::letters(text) >= tilenames::LeastLetters, what);
                QVERIFY2(text.isValidUtf16(), what);
                for (int j = 0; j < i; ++j) {
                    if (names.at(j) != name && !name.isEmpty())
                        QVERIFY2(texts.at(j) != text, (what + " as " + names.at(j).toUtf8()));
                }
            }
        }
    }

    // 64 names of the longest shown length that share all but their last
    // letters and end alike in a few ways: each told apart.
    void cutsOfLongAlikeNames()
    {
        QStringList names;
        const QString shared(250, QChar(0x0416));
        for (int i = 0; i < 64; ++i)
            names << shared + QStringLiteral("%1 %2").arg(QChar(0x0430 + i % 4)).arg(i / 4, 3, 10, QLatin1Char('0'));
        const QVector<NameCut> cuts = tilenames::cutsOf(names);
        const QStringList texts = shown(names, cuts, 0);
        QCOMPARE(QSet<QString>(texts.cbegin(), texts.cend()).size(), names.size());
    }

    // A grid's tiles share one view of their names: made once for the grid,
    // again once when a name changes, and then the other tiles whose cut it
    // changes lay out again; not for a resize or a paint.
    void gridViewFollowsNames()
    {
        QWidget holder;
        auto* grid = new QGridLayout(&holder);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        TileNames::attach(grid);
        const QStringList names{"Камера наблюдения 1", "Вход со стороны двора", "Склад", "Ворота"};
        QList<FFmpegPlayer*> tiles;
        for (int i = 0; i < names.size(); ++i) {
            auto* tile = new FFmpegPlayer(nullptr, &holder);
            tile->prepareOpen(i + 1, QDateTime(), names.at(i), false, true, false, QJsonArray(), false, false,
                              QJsonObject(), 1.0);
            tile->titleLabel()->setText(names.at(i));
            grid->addWidget(tile, i / 2, i % 2);
            tiles << tile;
        }
        const int before = TileNames::computations();
        // Room for the least of a name and two buttons.
        holder.resize(2 * 150, 2 * 120);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QLabel* first = tiles.at(0)->titleLabel();
        QTRY_VERIFY(first->text().endsWith(Ellipsis) && first->text().startsWith(QStringLiteral("Камера")));
        QCOMPARE(TileNames::computations() - before, 1);
        holder.resize(2 * 160, 2 * 130);
        holder.repaint();
        QTRY_COMPARE(tiles.at(0)->buttonsWidget()->width(), 160 - 2);
        QCoreApplication::processEvents();
        QCOMPARE(TileNames::computations() - before, 1);

        // Another camera of the same beginning beside it: the first keeps its number.
        tiles.at(1)->titleLabel()->setText(QStringLiteral("Камера наблюдения 2"));
        QTRY_VERIFY2(first->text().endsWith(QStringLiteral("…1")), qPrintable(first->text()));
        QTRY_VERIFY(tiles.at(1)->titleLabel()->text().endsWith(QStringLiteral("…2")));
        // Its bar laid out again for the new least of the name.
        QVERIFY(first->width() >= TitleElider::leastWidth(first));
        QCOMPARE(TileNames::computations() - before, 2);
        // A tile outside the grid reads alone.
        FFmpegPlayer alone(nullptr);
        alone.prepareOpen(9, QDateTime(), names.at(0), false, true, false, QJsonArray(), false, false, QJsonObject(),
                          1.0);
        alone.titleLabel()->setText(names.at(0));
        alone.resize(150, 120);
        alone.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alone));
        QTRY_VERIFY(alone.titleLabel()->text().endsWith(Ellipsis));
        QCOMPARE(TileNames::computations() - before, 2);
    }
};

BRENVIK_TEST_MAIN(TestNameCuts)
#include "tst_namecuts.moc"
