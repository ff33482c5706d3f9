// The main window's bars: the grid bar and the screen bar.

#include "mainwindow/mainwindow.h"

#include "service/servicesession.h"
#include "service/settingskeys.h"
#include "mainwindow/barstyle.h"
#include "mainwindow/camerascreen.h"
#include "platform/screens.h"
#include "platform/settingsstores.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>

namespace {

// Builds the two bars of buttons and answers screen choices and the grid menu. A grid button
// carries its grid as text in the property "grid", which applyCheckedGrid and the light stream
// settings read later, so that property links the bar to the tiles. The last grid button differs:
// its grid comes from the main store, and its context menu replaces both the stored text and the
// property before pressing the button. Screen buttons carry no data; their place in the layout is
// the screen's index.
const QString GridButtonStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px;} "
    "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}");

const QString ScreenButtonStyle = QStringLiteral(
    "QPushButton {border: 1px solid #616c75; border-radius: 2px; color: #616c75; font-size: 24px; "
    "font-weight: bold;} QPushButton:checked {background-color: #616c75; image: none; border: 0px; "
    "color: #ffffff;}");

const QString ShowOnScreenStyle = QStringLiteral(
    "QPushButton {qproperty-icon: url(:/images/reload-second-screen.png); border: 0px;} "
    "QPushButton:pressed {background-color: #616c75; border-radius: 2px;}");

// Used while nothing is stored: icon, columns, rows, then the columns and rows the first tile
// spans. Here that tile covers 3 x 3 of 16 cells, which leaves 16 - 9 + 1 = 8 tiles.
const QLatin1String DefaultLastGridButton{"[\":/images/4x4_3x3.png\", 4, 4, 3, 3]"};

// Further grids for the last grid button: [icon, text, cols, rows(, spanCols, spanRows)].
const char* const MenuGridEntries[] = {
    "[\":/images/4x4_3x3.png\", \"1 камера и 7 камер\", 4, 4, 3, 3]",
    "[\":/images/1x2.png\", \"Сетка: 1 x 2 камер\", 1, 2]",
    "[\":/images/5x4.png\", \"Сетка: 5 x 4 камер\", 5, 4]",
    "[\":/images/5x5.png\", \"Сетка: 5 x 5 камер\", 5, 5]",
    "[\":/images/6x5.png\", \"Сетка: 6 x 5 камер\", 6, 5]",
    "[\":/images/6x6.png\", \"Сетка: 6 x 6 камер\", 6, 6]",
    "[\":/images/6x6.png\", \"Сетка: 7 x 7 камер\", 7, 7]",
    "[\":/images/6x6.png\", \"Сетка: 8 x 5 камер\", 8, 5]",
    "[\":/images/6x6.png\", \"Сетка: 8 x 8 камер\", 8, 8]",
};

// Buttons and menu entries both get their text here, so equal grids compare equal as strings: 2 x
// 2 without a span is "[2, 2, 0, 0]". The light stream choices are stored under this text too;
// another format would no longer find them.
QString gridDescriptor(int cols, int rows, int spanCols, int spanRows)
{
    return QStringLiteral("[%1, %2, %3, %4]").arg(cols).arg(rows).arg(spanCols).arg(spanRows);
}

} // namespace

void MainWindow::buildGridBar()
{
    gridBar_ = new QWidget;
    gridBar_->setStyleSheet(BarStyle);
    gridBar_->setMinimumHeight(70);
    auto* layout = new QHBoxLayout(gridBar_);

    QStringList descriptors = {
        QStringLiteral("[\":/images/1x1.png\", 1, 1]"),
        QStringLiteral("[\":/images/2x2.png\", 2, 2]"),
        QStringLiteral("[\":/images/3x3.png\", 3, 3]"),
        QStringLiteral("[\":/images/4x4.png\", 4, 4]"),
    };
    const QString last =
        brenvik::platform::openMainStore()->value(keys::LastGridButton, DefaultLastGridButton).toString();
    qDebug() << "LastGridButton=" << last;
    descriptors.append(last);

    for (int i = 0; i < descriptors.size(); ++i) {
        auto* button = new QPushButton;
        // Exclusive among the buttons of one parent, which addWidget makes the bar: checking one
        // unchecks the others.
        button->setAutoExclusive(true);
        button->setCheckable(true);
        button->setIconSize(QSize(48, 48));
        button->setFixedSize(50, 50);
        connect(button, &QPushButton::clicked, this, &MainWindow::gridButtonClicked);

        const QJsonArray array = QJsonDocument::fromJson(descriptors.at(i).toUtf8()).array();
        // Text that does not parse gives an empty array. Its button then gets no "grid" property,
        // and applyCheckedGrid passes over it.
        if (array.size() >= 3) {
            const int cols = array.at(1).toInt();
            const int rows = array.at(2).toInt();
            // Spans count only as a pair; with three or four values both are 0, which
            // buildPlayersLayout raises to 1.
            const int spanCols = array.size() >= 5 ? array.at(3).toInt() : 0;
            const int spanRows = array.size() >= 5 ? array.at(4).toInt() : 0;
            button->setProperty("grid", gridDescriptor(cols, rows, spanCols, spanRows));
            button->setStyleSheet(GridButtonStyle.arg(array.at(0).toString()));
            if (cols == 1 && rows == 1)
                oneCellGridButton_ = button;
            gridButtons_.append(button);
        }
        // Added even without a grid: the position in this layout is the grid index that
        // applyCheckedGrid stores and gridBarButton looks up, so new buttons or spacers in between
        // would shift stored choices.
        layout->addWidget(button);

        if (i == descriptors.size() - 1) {
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(button, &QPushButton::customContextMenuRequested, this,
                    &MainWindow::gridButtonCustomContextMenuRequested);
        }
    }
    layout->addStretch();
}

void MainWindow::buildScreenBar()
{
    screenBar_ = new QWidget;
    screenBar_->setStyleSheet(BarStyle);
    screenBar_->setMinimumHeight(70);
    auto* layout = new QHBoxLayout(screenBar_);

    const int count = brenvik::platform::screens().count();
    for (int i = 0; i < count; ++i) {
        auto* button = new QPushButton(QStringLiteral("%1").arg(i + 1));
        button->setStyleSheet(ScreenButtonStyle);
        button->setAutoExclusive(true);
        button->setCheckable(true);
        button->setFixedSize(50, 50);
        // setChecked does not emit clicked, so screenButtonClicked does not run while the bar is
        // being built.
        button->setChecked(i == 0);
        connect(button, &QPushButton::clicked, this, &MainWindow::screenButtonClicked);
        layout->addWidget(button);
    }
    // The stretch and the show button come after the screen buttons, so that layout position i
    // stays screen i, as screenButtonClicked expects.
    layout->addStretch();

    auto* show = new QPushButton;
    show->setToolTip(tr("Показать камеры на выбранном экране"));
    show->setStyleSheet(ShowOnScreenStyle);
    show->setIconSize(QSize(40, 40));
    show->setFixedSize(50, 50);
    connect(show, &QPushButton::clicked, this, &MainWindow::openCurrentFullscreen);
    layout->addWidget(show);
}

// Finds the chosen screen by the checked button's position instead of by the sender: the button
// labelled 2 sits at position 1 and selects screen 1.
void MainWindow::screenButtonClicked()
{
    if (!screenBar_ || !screenBar_->layout())
        return;
    QLayout* layout = screenBar_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        // The stretch has no widget and casts to null; the show button is not checkable and so
        // never matches.
        if (button && button->isChecked()) {
            CameraScreen::setCurrent(i);
            CameraScreen::save();
            currentScreenChanged();
            return;
        }
    }
}

// Offers the further grids for the button that sent the signal. The choice is stored for the next
// start, put on the button and applied by a click; a dismissed menu changes nothing.
void MainWindow::gridButtonCustomContextMenuRequested(const QPoint& pos)
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QString current = button->property("grid").toString();

    QMenu menu(this);
    for (const char* entry : MenuGridEntries) {
        const QJsonArray array = QJsonDocument::fromJson(QByteArray(entry)).array();
        // Entries have a text after the icon, so their numbers start at 2 and each size limit is
        // one higher than in buildGridBar: 4 for a plain grid, 6 for one with spans.
        if (array.size() < 4)
            continue;
        const bool spans = array.size() >= 6;
        const QString grid = gridDescriptor(array.at(2).toInt(), array.at(3).toInt(), spans ? array.at(4).toInt() : 0,
                                            spans ? array.at(5).toInt() : 0);
        auto* action = new QAction(tr(qPrintable(array.at(1).toString())), &menu);
        action->setData(QStringList{grid, array.at(0).toString()});
        // Only the grid now on the button gets a check mark.
        if (grid == current) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        menu.addAction(action);
    }

    const QPoint global = button->mapToGlobal(pos);
    // menuExec_, when set, takes the place of the blocking exec. The actions belong to the menu,
    // so the chosen one stays valid until this method returns.
    QAction* chosen = menuExec_ ? menuExec_(&menu, global) : menu.exec(global);
    if (!chosen)
        return;
    const QStringList data = chosen->data().toStringList();
    if (data.size() < 2)
        return;
    QStringList numbers;
    const QJsonArray grid = QJsonDocument::fromJson(data.at(0).toUtf8()).array();
    for (const QJsonValue& value : grid)
        numbers << QString::number(value.toInt());
    // Back to the form buildGridBar reads, without the menu text: the 5 x 4 entry becomes
    // [":/images/5x4.png", 5, 4, 0, 0].
    const QString stored = QStringLiteral("[\"%1\", %2]").arg(data.at(1), numbers.join(QLatin1String(", ")));
    brenvik::platform::openMainStore()->setValue(keys::LastGridButton, stored);

    // Must precede the click, whose handler reads the grid from this property.
    button->setProperty("grid", data.at(0));
    button->setStyleSheet(GridButtonStyle.arg(data.at(1)));
    // Applied exactly as a click applies a grid.
    button->click();
}
