// How names shown together are cut so that each tells its camera from the
// others: the cuts of sets of names, and the view a grid's tiles share of
// their names, offscreen.

#include "support/testenvironment.h"

#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "service/namecuts.h"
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
        texts << namecuts::cutText(names.at(i), cuts.at(i), cuts.at(i).leastHead + extra);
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
        // A long beginning shared by ten cameras and by four others.
        QStringList loading;
        for (int i = 10; i <= 19; ++i)
            loading << QStringLiteral("Погрузочная площадка склада номер два, северная сторона, камера %1").arg(i);
        for (int i = 1; i <= 4; ++i)
            loading << QStringLiteral("Погрузочная площадка склада номер два, южная сторона, камера %1").arg(i);
        QTest::newRow("long beginning")
            << loading
            << QStringList{"Погрузочная площадка склада номер два, северная сторона, камера 10=Погр…10",
                           "Погрузочная площадка склада номер два, южная сторона, камера 1=Погру…1"};
        // One long number each: its end reads as a number, from where it
        // differs and four digits at the least.
        QStringList digits;
        for (int i = 1; i <= 16; ++i)
            digits << QStringLiteral("00012345678900%1").arg(i, 2, 10, QLatin1Char('0'));
        digits << QStringLiteral("0001234567890102");
        QTest::newRow("digits only") << digits
                                     << QStringList{"0001234567890002=000…0002", "0001234567890016=000…0016",
                                                    "0001234567890102=000…0102", "0001234567890012=000…0012"};
        QTest::newRow("long numbers differing inside")
            << QStringList{"0001234567890102", "0001234999990102", "0001234999990103"}
            << QStringList{"0001234567890102=000…567890102", "0001234999990102=000…0102"};
        // A number that ends where the other's goes on keeps its word beside it.
        QTest::newRow("Склад N вход")
            << QStringList{"Склад 1 вход", "Склад 1 выход", "Склад 11 вход", "Склад 11 выход", "Склад 2 вход"}
            << QStringList{"Склад 1 вход=Скл…1 вход", "Склад 1 выход=Скл…1 выход", "Склад 11 вход=Скл…11 вход",
                           "Склад 2 вход=Склад 2…"};
        // Past the 256th letter.
        QStringList late;
        const QString longShared(300, QChar(0x0416));
        for (int i = 1; i <= 12; ++i)
            late << longShared + QStringLiteral(" вход %1").arg(i);
        late << longShared + QStringLiteral(" склад") << longShared + QStringLiteral(" скла");
        QTest::newRow("late difference")
            << late
            << QStringList{longShared + QStringLiteral(" вход 1=ЖЖЖЖЖ…1"), longShared + QStringLiteral(" вход 12=ЖЖЖЖ…12"),
                           longShared + QStringLiteral(" склад=ЖЖЖЖЖ…д")};
        // Ends alike but for a long word before them: that word's end, not all of it.
        const QString longWord = QStringLiteral("Парковка север ") + QString(300, QChar(0x0436));
        QTest::newRow("a long word before alike ends")
            << QStringList{longWord + " 1", longWord + " 2", "Камера у ворот склада 1", "Камера у ворот склада 2"}
            << QStringList{longWord + QStringLiteral(" 1=Парк…ж 1"), "Камера у ворот склада 2=Кам…склада 2"};

        QTest::newRow("repeated, empty, right to left")
            << QStringList{"Вход", "Вход", "", QStringLiteral("\u2068שער ראשי 1\u2069"),
                           QStringLiteral("\u2068שער ראשי 2\u2069")}
            << QStringList{"Вход=Вход"};
    }
    void cutsTellNamesApart()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        const QVector<NameCut> cuts = namecuts::cutsOf(names);
        QCOMPARE(cuts.size(), names.size());
        for (const QString& pair : expected) {
            const QString name = pair.section(QLatin1Char('='), 0, 0);
            const int i = names.indexOf(name);
            QVERIFY2(i >= 0, qPrintable(name));
            QCOMPARE(namecuts::cutText(name, cuts.at(i), cuts.at(i).leastHead), pair.section(QLatin1Char('='), 1));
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
                QVERIFY2(namecuts::letters(text) >= namecuts::LeastLetters, what);
                QVERIFY2(text.isValidUtf16(), what);
                for (int j = 0; j < i; ++j) {
                    if (names.at(j) != name && !name.isEmpty())
                        QVERIFY2(texts.at(j) != text, (what + " as " + names.at(j).toUtf8()));
                }
            }
        }
    }

    // A name fitted into a room of so many characters among names shown
    // with it: whole; else its beginning, "…" and its end, as much of the
    // beginning as fits; else its beginning and "…"; nothing where not even
    // a letter and "…" fit. The bidi isolate of a right-to-left name stays.
    void fittedInRoom_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("room");
        QTest::addColumn<QString>("fitted"); // of the first name

        const QStringList store{"Склад 1 вход", "Склад 1 выход", "Склад 11 вход", "Склад 2 вход"};
        QTest::newRow("whole") << store << 12 << QStringLiteral("Склад 1 вход");
        QTest::newRow("a letter less") << store << 11 << QStringLiteral("Скла…1 вход");
        QTest::newRow("its least") << store << 10 << QStringLiteral("Скл…1 вход");
        QTest::newRow("below its least") << store << 8 << QStringLiteral("С…1 вход");
        QTest::newRow("no room for its end") << store << 7 << QStringLiteral("Склад…");
        QTest::newRow("a letter and the mark") << store << 2 << QStringLiteral("С…");
        QTest::newRow("not even that") << store << 1 << QString();
        const QStringList digits{"0001234567890002", "0001234567890001", "0001234567890003"};
        QTest::newRow("long number") << digits << 8 << QStringLiteral("000…0002");
        QTest::newRow("long number, tighter") << digits << 6 << QStringLiteral("0…0002");
        QTest::newRow("right to left") << QStringList{QStringLiteral("\u2068שער ראשי 1\u2069"),
                                                      QStringLiteral("\u2068שער ראשי 2\u2069")}
                                       << 5 << QStringLiteral("\u2068שע…\u2069");
    }
    void fittedInRoom()
    {
        QFETCH(QStringList, names);
        QFETCH(int, room);
        QFETCH(QString, fitted);
        const auto characters = [](const QString& text) { return int(text.size()); };
        QCOMPARE(namecuts::fitted(names.first(), namecuts::cutsOf(names).first(), room, characters), fitted);
    }

    // A name past the tool tip's length keeps the end that tells it from the
    // others, where that end is short; a long end: its beginning.
    void withinTheToolTip()
    {
        const QString shared(300, QChar(0x0416));
        const QStringList late{shared + QStringLiteral(" вход 1"), shared + QStringLiteral(" вход 2")};
        const QString tip = namecuts::within(late.first(), namecuts::cutsOf(late).first(), 256);
        QCOMPARE(tip.size(), 256);
        QVERIFY(tip.startsWith(shared.left(254)) && tip.endsWith(QStringLiteral("…1")));
        const QStringList longEnds{shared + QString(200, QLatin1Char('a')), shared + QString(200, QLatin1Char('b'))};
        QCOMPARE(namecuts::within(longEnds.first(), namecuts::cutsOf(longEnds).first(), 256),
                 longEnds.first().left(255) + Ellipsis);
        QCOMPARE(namecuts::within(QStringLiteral("Вход"), NameCut{}, 256), QStringLiteral("Вход"));
    }

    // 64 names of the longest shown length that share all but their last
    // letters and end alike in a few ways: each told apart.
    void cutsOfLongAlikeNames()
    {
        QStringList names;
        const QString shared(250, QChar(0x0416));
        for (int i = 0; i < 64; ++i)
            names << shared + QStringLiteral("%1 %2").arg(QChar(0x0430 + i % 4)).arg(i / 4, 3, 10, QLatin1Char('0'));
        const QVector<NameCut> cuts = namecuts::cutsOf(names);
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
