// Names shown together read apart wherever the operator picks a camera,
// offscreen against the service stand-in: the tile's menu and its sites'
// submenus, the camera panel as a list and as a tree, the archive's camera
// box, the chooser, the find dialog, and the grid's titles and tool tips.
// Names of a long shared beginning, of digits only, differing past their
// 256th letter, and equal names.

#include "accountcase.h"
#include "idlestreamthread.h"
#include "windowprobes.h"

#include "archive/archivepanel.h"
#include "mainwindow/cameradialogs.h"
#include "mainwindow/camerascreen.h"
#include "mainwindow/mainwindow.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "player/playerbuttonswidget.h"
#include "player/titleelider.h"
#include "service/outsidetext.h"
#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"

#include "windowcase.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

namespace {

constexpr QChar Ellipsis(0x2026);
constexpr int FirstId = 500;

FFmpegThread* makeThread(StreamThreadKind, const StreamThreadParams& params)
{
    return new IdleStreamThread(params);
}

// A shape: the cameras' names, each with its site (empty: none).
using Named = QList<QPair<QString, QString>>;

QJsonArray camerasOf(const Named& named)
{
    QJsonArray cameras;
    for (int i = 0; i < named.size(); ++i) {
        QJsonObject record{{"CameraID", FirstId + i}, {"Name", named.at(i).first}};
        if (!named.at(i).second.isEmpty())
            record.insert("AccountObjectName", named.at(i).second);
        cameras.append(record);
    }
    return cameras;
}

// One entry of a list: the name it shows and the text it shows it as.
struct Entry
{
    QString name;
    QString text;
};

QString unescaped(QString text)
{
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

// What is wrong with the entries shown together (empty: nothing): an entry
// that is not its name or its name cut with "…", or two that read alike
// for different names.
QString readAlike(const QString& where, const QList<Entry>& entries)
{
    for (int i = 0; i < entries.size(); ++i) {
        const Entry& a = entries.at(i);
        const QString shown = shownName(a.name);
        const int mark = a.text.indexOf(Ellipsis);
        const bool cut = mark >= 0 && a.text.size() > 1 && shown.startsWith(a.text.left(mark))
                         && shown.endsWith(a.text.mid(mark + 1));
        if (a.text != shown && !cut)
            return QStringLiteral("%1: \"%2\" shows \"%3\"").arg(where, a.name.left(80), a.text);
        for (int j = 0; j < i; ++j) {
            if (entries.at(j).text == a.text && entries.at(j).name != a.name)
                return QStringLiteral("%1: \"%2\" and \"%3\" both read \"%4\"")
                    .arg(where, a.name.left(80), entries.at(j).name.left(80), a.text);
        }
    }
    return {};
}

// A submenu of the tile's menu that lists cameras: a site's.
bool isSiteMenu(const QAction* action, const QHash<int, QString>& names)
{
    if (!action->menu())
        return false;
    const QList<QAction*> inner = action->menu()->actions();
    return std::any_of(inner.cbegin(), inner.cend(), [&names](QAction* a) { return names.contains(a->data().toInt()); });
}

// The entries of a menu of cameras (its actions' data: their ids) and of
// sites (the submenus that list cameras, in the sites' order).
QList<Entry> menuEntries(const QMenu* menu, const QHash<int, QString>& names, const QStringList& sites)
{
    QList<Entry> entries;
    int site = 0;
    for (QAction* action : menu->actions()) {
        if (isSiteMenu(action, names))
            entries << Entry{sites.value(site++), unescaped(action->text())};
        else if (!action->menu() && names.contains(action->data().toInt()))
            entries << Entry{names.value(action->data().toInt()), unescaped(action->text())};
    }
    return entries;
}

// The camera buttons and the site titles of the camera panel's list.
QList<Entry> panelEntries(const MainWindow& window)
{
    QList<Entry> entries;
    for (QWidget* widget : itemsOf(window)) {
        if (auto* button = qobject_cast<QPushButton*>(widget); button && button->property("cameraid").isValid())
            entries << Entry{button->property("name").toString(), unescaped(button->text())};
        else if (auto* row = widget->findChild<QPushButton*>(QStringLiteral("object-button")))
            entries << Entry{row->property("category").toString(), unescaped(row->text())};
        else if (auto* label = qobject_cast<QLabel*>(widget); label && label->property("category").isValid())
            entries << Entry{label->property("category").toString(),
                             QTextDocumentFragment::fromHtml(label->text()).toPlainText()};
    }
    return entries;
}

QList<Entry> entriesOf(const CameraEntriesView* list)
{
    QList<Entry> entries;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QString name = list->model()->index(row, 0).data(CameraEntriesModel::NameRole).toString();
        entries << Entry{name, list->shownEntryText(row).section(QLatin1Char('\n'), 0, 0)};
    }
    return entries;
}

} // namespace

class TestNameLists : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    CaseMonitors fakeScreens;
    QPointer<QDialog> shownDialog;

    template<typename Dialog>
    Dialog* waitForDialog()
    {
        if (!QTest::qWaitFor([this] { return !shownDialog.isNull(); }))
            return nullptr;
        return qobject_cast<Dialog*>(shownDialog.data());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.startAndLogin(), qPrintable(standin.lastError()));
        MainWindow::setStreamThreadFactory(&makeThread);
        MainWindow::setPendingReloadInterval(20);
    }

    void init()
    {
        resetWindowState();
        fakeScreens.install(1, QList<QRect>{QRect(0, 0, 1600, 900)});
        standin.beginCase();
    }

    void cleanup()
    {
        FFmpegPlayer::setMenuExec(nullptr);
        setSettingBool(keys::UseCatTree, false);
        if (isSensorMode())
            QVERIFY2(standin.setSensorMode(false), qPrintable(standin.lastError()));
        fakeScreens.remove();
        shownDialog = nullptr;
        standin->setCameras(StandinServer::demoCameras());
        QString left;
        QVERIFY2(endAccountCase(standin, &left), qPrintable(left));
    }

    void cleanupTestCase()
    {
        MainWindow::setStreamThreadFactory(nullptr);
        CameraScreen::resetForTesting();
    }

    void everyList_data()
    {
        QTest::addColumn<Named>("named");
        QTest::addColumn<bool>("tree");

        Named longBeginning;
        const QString loading = QStringLiteral("Погрузочная площадка склада номер два, %1 сторона, камера %2");
        for (int i = 10; i <= 19; ++i)
            longBeginning << qMakePair(loading.arg(QStringLiteral("северная")).arg(i), QStringLiteral("Склад Южный"));
        for (int i = 1; i <= 4; ++i)
            longBeginning << qMakePair(loading.arg(QStringLiteral("южная")).arg(i), QString());
        const QString centre = QStringLiteral("Логистический центр «Северный», корпус %1");
        for (int site : {1, 2, 12})
            for (const char* name : {"Склад %1 вход", "Склад %1 выход"})
                longBeginning << qMakePair(QString::fromUtf8(name).arg(site), centre.arg(site));

        Named digits;
        for (int i = 1; i <= 16; ++i)
            digits << qMakePair(QStringLiteral("00012345678900%1").arg(i, 2, 10, QLatin1Char('0')),
                                i % 3 ? QStringLiteral("0001234567890") : QString());
        digits << qMakePair(QStringLiteral("0001234567890102"), QStringLiteral("00012345678901"));
        // Numbers wider than a menu.
        const QString longNumber = QStringLiteral("0001234567890").repeated(4);
        for (int i = 1; i <= 6; ++i)
            digits << qMakePair(longNumber + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')),
                                i % 2 ? longNumber : QString());

        Named late;
        const QString longShared(300, QChar(0x0416));
        for (int i = 1; i <= 12; ++i)
            late << qMakePair(longShared + QStringLiteral(" вход %1").arg(i),
                              i % 2 ? longShared + QStringLiteral(" корпус %1").arg(i % 4) : QString());
        late << qMakePair(longShared + QStringLiteral("склад"), QString())
             << qMakePair(longShared + QStringLiteral("скла"), QString());
        // A long word before the difference, ends that read as those of other names.
        const QString longWord = QStringLiteral("Парковка север ") + QString(300, QChar(0x0436));
        for (int i = 1; i <= 3; ++i)
            late << qMakePair(longWord + QStringLiteral(" %1").arg(i), QStringLiteral("Двор"))
                 << qMakePair(QStringLiteral("Камера у ворот склада %1").arg(i), QStringLiteral("Двор"));

        Named same{{"Вход", "Офис"}, {"Вход", "Склад"}, {"Вход", ""}, {"Вход 1", ""}, {"Выход", "Офис"},
                   {"Склад 1 вход", "Склад"}, {"Склад 11 вход", "Склад"}, {"Склад 1 выход", "Склад"},
                   {"Склад 2 вход", ""}};

        for (bool tree : {false, true}) {
            const char* mode = tree ? ", tree" : ", list";
            QTest::newRow(qPrintable(QStringLiteral("long beginning") + mode)) << longBeginning << tree;
            QTest::newRow(qPrintable(QStringLiteral("digits only") + mode)) << digits << tree;
            QTest::newRow(qPrintable(QStringLiteral("late difference") + mode)) << late << tree;
            QTest::newRow(qPrintable(QStringLiteral("same names") + mode)) << same << tree;
        }
    }

    // Every list that shows names together: no two entries read alike but
    // for equal names, each entry its name whole or cut with "…".
    void everyList()
    {
        QFETCH(Named, named);
        QFETCH(bool, tree);
        setSettingBool(keys::UseCatTree, tree);
        const QJsonArray cameras = camerasOf(named);
        QHash<int, QString> names;
        QStringList sites;
        for (int i = 0; i < named.size(); ++i) {
            names.insert(FirstId + i, named.at(i).first);
            if (!named.at(i).second.isEmpty() && !sites.contains(named.at(i).second))
                sites << named.at(i).second;
        }
        std::sort(sites.begin(), sites.end());
        standin->setCameras(cameras);
        // A single cell lists every camera in the panel; a 4 x 4 grid shows the tree.
        std::unique_ptr<MainWindow> window = openShownWindow(tree ? 3 : 0, &shownDialog);
        QVERIFY(window);
        QCOMPARE(window->currentCameras().size(), cameras.size());

        // The panel: as a tree its sites' titles over their cameras, as a list
        // every camera.
        QTRY_VERIFY(!panelEntries(*window).isEmpty());
        const QList<Entry> panel = panelEntries(*window);
        QVERIFY2(readAlike("panel", panel).isEmpty(), qPrintable(readAlike("panel", panel)));
        int buttons = 0;
        for (QWidget* item : itemsOf(*window))
            buttons += item->property("cameraid").isValid() ? 1 : 0;
        QCOMPARE(buttons, cameras.size());

        // The tile's menu: the sites and the cameras without one; each site's submenu.
        FFmpegPlayer* tile = tilesOf(*window).first();
        QList<QPair<QString, QList<Entry>>> menus;
        FFmpegPlayer::setMenuExec([&](QMenu* menu, const QPoint&) -> QAction* {
            menus << qMakePair(QStringLiteral("menu"), menuEntries(menu, names, sites));
            int site = 0;
            for (QAction* action : menu->actions()) {
                if (isSiteMenu(action, names))
                    menus << qMakePair(sites.value(site++), menuEntries(action->menu(), names, {}));
            }
            return nullptr;
        });
        tile->showContextMenu(QPoint(5, 5));
        FFmpegPlayer::setMenuExec(nullptr);
        QVERIFY(!menus.isEmpty());
        QCOMPARE(menus.size(), sites.size() + 1);
        int listed = -sites.size();
        for (const auto& menu : qAsConst(menus)) {
            QVERIFY2(readAlike(menu.first, menu.second).isEmpty(), qPrintable(readAlike(menu.first, menu.second)));
            listed += menu.second.size();
        }
        QCOMPARE(listed, cameras.size());

        // The chooser of the tile's add button, and the find dialog.
        shownDialog = nullptr;
        tile->addButton()->click();
        auto* chooser = waitForDialog<CameraChooserDialog>();
        QVERIFY(chooser);
        QTRY_COMPARE(chooser->list()->model()->rowCount(), cameras.size());
        const QList<Entry> chosen = entriesOf(chooser->list());
        QVERIFY2(readAlike("chooser", chosen).isEmpty(), qPrintable(readAlike("chooser", chosen)));
        chooser->reject();

        shownDialog = nullptr;
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        auto* find = waitForDialog<FindCameraDialog>();
        QVERIFY(find);
        QTRY_VERIFY(find->list()->model()->rowCount() > 0);
        const QList<Entry> found = entriesOf(find->list());
        QVERIFY2(readAlike("find", found).isEmpty(), qPrintable(readAlike("find", found)));
        find->reject();

        // The 4 x 4 grid's titles, and their tool tips once laid out.
        if (!tree)
            window->gridButtons().at(3)->click();
        QTRY_COMPARE(tilesOf(*window).size(), 16);
        QList<Entry> titles;
        QList<Entry> tips;
        for (FFmpegPlayer* cell : tilesOf(*window)) {
            if (!names.contains(cell->cameraId()))
                continue;
            QTRY_VERIFY(cell->isVisible() && cell->buttonsWidget()->isVisible() && !cell->toolTip().isEmpty());
            const QString name = names.value(cell->cameraId());
            titles << Entry{name, cell->titleLabel()->text()};
            tips << Entry{name, QTextDocumentFragment::fromHtml(cell->toolTip()).toPlainText()};
        }
        QVERIFY(!titles.isEmpty());
        QVERIFY2(readAlike("titles", titles).isEmpty(), qPrintable(readAlike("titles", titles)));
        QVERIFY2(readAlike("tool tips", tips).isEmpty(), qPrintable(readAlike("tool tips", tips)));

        // In sensor mode the panel's rows of sites, and the archive's camera box:
        // the sites, their cameras beneath, the cameras without one.
        window.reset();
        QVERIFY2(standin.setSensorMode(true), qPrintable(standin.lastError()));
        window = openShownWindow(0, &shownDialog);
        QVERIFY(window);
        window->gridButtons().at(0)->click();
        QTRY_VERIFY(!panelEntries(*window).isEmpty());
        const QList<Entry> rows = panelEntries(*window);
        QVERIFY2(readAlike("sensor panel", rows).isEmpty(), qPrintable(readAlike("sensor panel", rows)));
        window->archivePanel()->eventsButtonClicked();
        QDialog* filter = window->archivePanel()->eventsFilterDialog();
        QVERIFY(filter);
        auto* box = filter->findChild<QComboBox*>(QStringLiteral("cameras-filter"));
        QVERIFY(box);
        QList<Entry> boxed;
        for (int i = 1; i < box->count(); ++i) {
            const QString data = box->itemData(i).toString();
            const int at = data.section(QLatin1Char('='), 1).toInt();
            const QString name = data.startsWith(QLatin1String("object="))
                                     ? sites.value(at)
                                     : cameras.at(at).toObject().value(QLatin1String("Name")).toString();
            boxed << Entry{name, box->itemText(i).trimmed()};
        }
        QCOMPARE(boxed.size(), cameras.size() + sites.size());
        QVERIFY2(readAlike("archive box", boxed).isEmpty(), qPrintable(readAlike("archive box", boxed)));
        filter->hide();
    }
};

BRENVIK_TEST_MAIN(TestNameLists)
#include "tst_namelists.moc"
