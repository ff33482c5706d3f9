// Names from the service as the program shows them, through the views that
// show them: the tile's bar and tool tip, its menu, the camera chooser, the
// camera panel, and the snapshot's file name. Control characters, line
// breaks, bidi embeddings, overrides and isolates, lone surrogates, "&" and
// names of a megabyte.

#include "idlestreamthread.h"
#include "windowcase.h"

#include "mainwindow/cameradialogs.h"
#include "mainwindow/cameraentriesview.h"
#include "mainwindow/cameralist.h"
#include "mainwindow/camerapanel.h"
#include "platform/messagebox.h"
#include "player/fakeplayerhost.h"
#include "player/ffmpegplayer.h"
#include "player/titleelider.h"
#include "service/outsidetext.h"
#include "support/caseisolation.h"
#include "support/testenvironment.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

namespace {

constexpr int CameraId = 41;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

QString plain(const QString& richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}

// The first character an outside text must not show (a description), or empty.
QString offending(const QString& text, bool isolatesAllowed)
{
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair) {
            ++i;
            continue;
        }
        const bool isolate = c == 0x2068 || c == 0x2069;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069 && !isolatesAllowed)
            || (isolate && i != 0 && i != text.size() - 1) || QChar::isSurrogate(c) || c == 0x2028 || c == 0x2029)
            return QStringLiteral("U+%1 at %2").arg(int(c), 4, 16, QLatin1Char('0')).arg(i);
    }
    return {};
}

// `entry` shows `whole` (an escaped button text): all of it, or its
// beginning and "…" within a sane width of `metrics` (`maxWidth` where set).
bool showsWithin(const QString& entry, const QString& whole, const QFontMetrics& metrics, int maxWidth = -1)
{
    if (entry == whole)
        return true;
    const int width = maxWidth >= 0 ? maxWidth : ShownLineLetters * metrics.averageCharWidth();
    return entry.endsWith(QChar(0x2026)) && entry.size() > 1 && whole.startsWith(entry.chopped(1))
           && metrics.horizontalAdvance(entry) <= width;
}

QJsonObject record(const QString& name)
{
    return QJsonObject{{"CameraID", CameraId}, {"Name", name}, {"AccountObjectName", name}};
}

} // namespace

class TestOutsideText : public QObject
{
    Q_OBJECT

    brenvik::test::CaseIsolation isolation;

private slots:
    void init()
    {
        resetWindowState();
        isolation.begin();
    }

    void cleanup()
    {
        FFmpegPlayer::setMenuExec(nullptr);
        brenvik::platform::setFileDialogHook(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The tiles' stream threads stopped with their tiles.
        QString left;
        QVERIFY2(isolation.end(&left), qPrintable(left));
    }

    void throughEveryView_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");    // as every view shows it
        QTest::addColumn<QString>("fileName"); // as a file name holds it

        const QString ellipsis(QChar(0x2026));
        QTest::newRow("control characters") << QStringLiteral("Ка\u0001ме\u0007ра\u007f \u001b[2J1\u0000\u009b")
                                            << QStringLiteral("Камера [2J1") << QStringLiteral("Камера [2J1");
        QTest::newRow("CR LF") << QStringLiteral("\r\nВход\r\nСклад\r\n\r\n") << QStringLiteral("Вход Склад")
                               << QStringLiteral("Вход Склад");
        QTest::newRow("tab, line and paragraph separators")
            << QStringLiteral("Вход\tА\u2028Б\u2029В\u0085Г") << QStringLiteral("Вход А Б В Г")
            << QStringLiteral("Вход А Б В Г");
        QTest::newRow("RLO") << QStringLiteral("\u202eКамера") << QStringLiteral("Камера") << QStringLiteral("Камера");
        QTest::newRow("alternating overrides") << QStringLiteral("\u202eКам\u202dера\u202e 1\u202d2\u202e3")
                                               << QStringLiteral("Камера 123") << QStringLiteral("Камера 123");
        QTest::newRow("LRO RLE LRE PDF") << QStringLiteral("\u202dВ\u202bх\u202aо\u202cд\u202c\u202c")
                                         << QStringLiteral("Вход") << QStringLiteral("Вход");
        QTest::newRow("LRI RLI FSI PDI") << QStringLiteral("\u2066В\u2067х\u2068о\u2069д\u2069\u2069")
                                         << QStringLiteral("Вход") << QStringLiteral("Вход");
        // Right-to-left letters of its own: in an isolate, so that they move nothing around them.
        QTest::newRow("right-to-left name") << QStringLiteral("\u200f\u05e9\u05e2\u05e8 2")
                                            << QStringLiteral("\u2068\u200f\u05e9\u05e2\u05e8 2\u2069")
                                            << QStringLiteral("\u05e9\u05e2\u05e8 2");
        QString lone = QStringLiteral("Вх_од_ \U0001F4F7_");
        lone[2] = QChar(0xD800);
        lone[5] = QChar(0xDC00);
        lone[lone.size() - 1] = QChar(0xD83D);
        QTest::newRow("lone surrogates") << lone
                                         << QStringLiteral("Вход \U0001F4F7") << QStringLiteral("Вход \U0001F4F7");
        QTest::newRow("&") << QStringLiteral("Камера №1 & <тест>") << QStringLiteral("Камера №1 & <тест>")
                           << QStringLiteral("Камера №1 & <тест>");
        QTest::newRow("&amp;") << QStringLiteral("… &amp; ещё") << QStringLiteral("… &amp; ещё")
                               << QStringLiteral("… &amp; ещё");
        QTest::newRow("path separators, leading dots")
            << QStringLiteral("../..\\.конфиг/Вход") << QStringLiteral("../..\\.конфиг/Вход")
            << QStringLiteral("конфигВход");
        QTest::newRow("1 MB name") << QString(1 << 20, QChar(0x0416))
                                   << QString(ShownTextChars - 1, QChar(0x0416)) + ellipsis
                                   << QString(60, QChar(0x0416));
        QTest::newRow("1 MB of controls, then a name")
            << QString(1 << 20, QChar(0x01)) + QStringLiteral("Вход") << QStringLiteral("Вход") << QStringLiteral("Вход");
        // Separators and dots before a name: none of them costs the file name its room.
        QTest::newRow("1 MB of separators and dots, then a name")
            << QString(1 << 19, QLatin1Char('/')) + QString(1 << 19, QLatin1Char('.')) + QStringLiteral("Вход")
            << QString(ShownTextChars - 1, QLatin1Char('/')) + ellipsis << QStringLiteral("Вход");
        QTest::newRow("1 MB of line breaks around a name")
            << QString(1 << 19, QLatin1Char('\n')) + QStringLiteral("Вход") + QString(1 << 19, QLatin1Char('\r'))
            << QStringLiteral("Вход") << QStringLiteral("Вход");
    }
    void throughEveryView()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QString, fileName);
        QCOMPARE(shownText(name), shown);
        QVERIFY2(offending(shown, true).isEmpty(), qPrintable(offending(shown, true)));
        // Shown again, it stays as it is.
        QCOMPARE(shownText(shown), shown);
        const QString button = escapeMnemonic(shown);
        const QJsonArray cameras{record(name)};

        // The tile: its bar, its tool tip over picture and bar, its menu.
        FakeHost host;
        host.cameras = cameras;
        QWidget area;
        area.resize(480, 270);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        auto* tile = new FFmpegPlayer(&host, &area);
        tile->setStreamThreadFactory(&makeThread);
        tile->setGeometry(area.rect());
        tile->show();
        tile->open(CameraId, QDateTime(), name, false, true, false, QJsonArray(), false, false, QJsonObject(), 1.0);
        QLabel* title = tile->titleLabel();
        // The bar cuts from the name's bounded whole; the tool tip shows its beginning.
        QCOMPARE(TitleElider::fullText(title), shownName(name));
        QVERIFY(TitleElider::fullText(title).size() <= ShownNameChars);
        QTRY_VERIFY(title->width() > 0 && !tile->toolTip().isEmpty());
        const QString inBar = title->text();
        QVERIFY2(inBar == shown || (inBar.endsWith(QChar(0x2026)) && shown.startsWith(inBar.chopped(1))), qPrintable(inBar));
        QTRY_COMPARE(plain(tile->toolTip()), shown);
        QVERIFY(title->toolTip().isEmpty() && tile->videoLabel()->toolTip().isEmpty());

        // A camera with a site is filed under it: the site's submenu, the camera's entry in it.
        // Each within a sane width.
        QStringList entries;
        QList<QFontMetrics> metrics;
        FFmpegPlayer::setMenuExec([&entries, &metrics](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* action : menu->actions()) {
                for (QAction* inner : action->menu() ? action->menu()->actions() : QList<QAction*>()) {
                    if (inner->data().toInt() == CameraId) {
                        entries << action->text() << inner->text();
                        metrics << menu->fontMetrics() << action->menu()->fontMetrics();
                    }
                }
            }
            return nullptr;
        });
        tile->showContextMenu(QPoint(5, 5));
        FFmpegPlayer::setMenuExec(nullptr);
        QCOMPARE(entries.size(), 2);
        for (int i = 0; i < entries.size(); ++i)
            QVERIFY2(showsWithin(entries.at(i), button, metrics.at(i)), qPrintable(entries.at(i)));

        // The snapshot's file name.
        QPixmap picture(64, 36);
        picture.fill(Qt::darkGreen);
        tile->videoLabel()->setPixmap(picture);
        QString offered;
        brenvik::platform::setFileDialogHook([&offered](QWidget*, const brenvik::platform::FileDialogRequest& request) {
            offered = request.directory;
            return QString();
        });
        tile->snapshotButtonClicked();
        QVERIFY2(offered.startsWith(fileName + QLatin1Char(' ')), qPrintable(offered));
        QVERIFY2(offending(offered, false).isEmpty(), qPrintable(offending(offered, false)));
        QVERIFY(!offered.contains(QLatin1Char('/')) && !offered.contains(QLatin1Char('\\')));
        QVERIFY(!offered.startsWith(QLatin1Char('.')));
        QVERIFY(offered.toUtf8().size() <= 255);

        // The chooser and the find dialog: one line of name and one of site,
        // "&" shown as "&", each line whole or cut with "…" within its entry,
        // which is within the list.
        CameraChooserDialog chooser(tile, cameras);
        FindCameraDialog find(cameras);
        for (QDialog* dialog : {static_cast<QDialog*>(&chooser), static_cast<QDialog*>(&find)}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            CameraEntriesView* listed = dialog == &chooser ? chooser.list() : find.list();
            QCOMPARE(listed->model()->rowCount(), 1);
            const QModelIndex entry = listed->model()->index(0, 0);
            QCOMPARE(entry.data(CameraEntriesModel::NameRole).toString(), name);
            const int room = listed->entryTextRoom();
            QVERIFY(room > 0);
            const QFontMetrics entryMetrics = listed->findChild<QPushButton*>()->fontMetrics();
            const QStringList lines = listed->shownEntryText(0).split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 2);
            for (const QString& line : lines) {
                QVERIFY2(showsWithin(line, button, entryMetrics, room), qPrintable(line));
                QVERIFY2(entryMetrics.horizontalAdvance(line) <= room, qPrintable(line));
            }
            QCOMPARE(listed->horizontalScrollBar()->maximum(), 0);
            dialog->hide();
        }

        // The camera panel of a single cell: the category's title and the camera's button.
        CameraScreen::current()->setGrid(0, QStringLiteral("[1, 1, 0, 0]"));
        CameraList list([cameras] { return cameras; });
        QVERIFY(list.loadCameras());
        CameraPanel panel(list);
        panel.buildCameraPanel(0, -1);
        QPushButton* cameraButton = nullptr;
        QLabel* categoryTitle = nullptr;
        QWidget* items = panel.cameraList();
        for (QPushButton* b : items->findChildren<QPushButton*>()) {
            if (b->property("cameraid").toInt() == CameraId)
                cameraButton = b;
        }
        for (QLabel* label : items->findChildren<QLabel*>()) {
            if (label->textFormat() != Qt::PlainText && !label->text().isEmpty())
                categoryTitle = label;
        }
        QVERIFY(cameraButton && categoryTitle);
        QVERIFY2(showsWithin(cameraButton->text(), button, cameraButton->fontMetrics(), 300), qPrintable(cameraButton->text()));
        QVERIFY(cameraButton->shortcut().isEmpty());
        QVERIFY2(showsWithin(plain(categoryTitle->text()), shown, categoryTitle->fontMetrics(), 300),
                 qPrintable(plain(categoryTitle->text())));
        QVERIFY(panel.cameraPanelScrollArea()->width() <= 350);

        delete tile;
    }

    // Names of 10 000 letters in the pop-ups that list them: the tile's menu
    // and its site's submenu, the devices menu, the object filter's list;
    // each within a sane width, far from the screen's.
    void longNamesInPopups()
    {
        const QString longName(10000, QChar(0x0416));
        QJsonObject camera = record(longName);
        const QJsonArray devices{QJsonObject{{"ID", 1}, {"Name", longName}}, QJsonObject{{"ID", 2}, {"Name", "Замок"}}};
        FakeHost host;
        host.cameras = QJsonArray{camera};
        auto tile = std::make_unique<FFmpegPlayer>(&host);
        tile->setStreamThreadFactory(&makeThread);
        tile->prepareOpen(CameraId, QDateTime(), longName, false, true, false, devices, false, false, QJsonObject(),
                          1.0);
        // The text's sane width, and room for a menu's check, icon, arrow and margins.
        const auto sane = [](const QWidget* widget) {
            return ShownLineLetters * widget->fontMetrics().averageCharWidth() + 200;
        };

        QList<int> widths;
        QList<int> bounds;
        FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) -> QAction* {
            widths << menu->sizeHint().width();
            bounds << sane(menu);
            for (QAction* action : menu->actions()) {
                if (QMenu* submenu = action->menu(); submenu && !submenu->actions().isEmpty()
                                                     && submenu->actions().first()->data().toInt() == CameraId) {
                    widths << submenu->sizeHint().width();
                    bounds << sane(submenu);
                }
            }
            return nullptr;
        });
        tile->showContextMenu(QPoint(5, 5));
        tile->devicesButtonClicked();
        FFmpegPlayer::setMenuExec(nullptr);
        QCOMPARE(widths.size(), 3);
        for (int i = 0; i < widths.size(); ++i)
            QVERIFY2(widths.at(i) <= bounds.at(i), qPrintable(QString::number(widths.at(i))));

        ObjectFilterDialog filter(QMap<int, QString>{{12, longName}}, nullptr);
        filter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&filter));
        QComboBox* box = filter.camerasFilter();
        box->showPopup();
        QWidget* popup = box->view()->window();
        QTRY_VERIFY(popup->isVisible());
        QVERIFY2(popup->width() <= sane(box), qPrintable(QString::number(popup->width())));
        QVERIFY(box->itemText(1).endsWith(QChar(0x2026)));
        box->hidePopup();
    }

    // Text from elsewhere in a button, action, menu, tab or check box: "&" stays "&".
    void mnemonicEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("none") << QStringLiteral("Вход") << QStringLiteral("Вход");
        QTest::newRow("one") << QStringLiteral("А & Б") << QStringLiteral("А && Б");
        QTest::newRow("doubled") << QStringLiteral("&&x") << QStringLiteral("&&&&x");
        QTest::newRow("at the end") << QStringLiteral("x&") << QStringLiteral("x&&");
    }
    void mnemonicEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(escapeMnemonic(text), escaped);
        QAction action(escaped);
        QCOMPARE(action.iconText(), text);
        QPushButton button(escaped);
        QVERIFY(button.shortcut().isEmpty());
    }
};

BRENVIK_TEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
