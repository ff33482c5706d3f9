/*
 * Shows the download list as a table and turns menu choices, double clicks and cell buttons into
 * actions on its records. displayArchive() rebuilds the rows from the list, addRow() stores each
 * record's id and file name in the cells, and the actions read the id back from there. Deleting a
 * file goes through deleteRecord(), which asks first, then stops the transfer, removes the file
 * and drops the record, in that order. Actions that remove records end in displayArchive(), so the
 * table follows the list. The chosen folder and the MP4 switch are kept in the main settings
 * store.
 */
#include "downloads/downloadswidget.h"

#include "downloads/downloadmessage.h"
#include "downloads/downloadslist.h"
#include "downloads/downloadthread.h"
#include "platform/filemanager.h"
#include "platform/messagebox.h"
#include "platform/settingsstores.h"
#include "service/outsidetext.h"

#include <QCursor>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char* const FlatButtonStyle =
    "QPushButton { border: 0px;} QPushButton:hover:!pressed{background-color: #a0a2a3; border: 0px;}";
// Every cell of a row carries both values, so a handler that is given a single item finds its
// record whatever the column.
constexpr int FileRole = Qt::UserRole + 1;
constexpr int IdRole = Qt::UserRole + 2;

// Read from the store on each call, so a changed setting shows at the next displayArchive(). A
// missing or non-numeric value reads as 0, which leaves the four transfer columns hidden.
bool mp4Only() { return brenvik::platform::openMainStore()->value(QStringLiteral("DownloadMp4Only"), 0).toInt() != 0; }

} // namespace

DownloadsWidget::DownloadsWidget(DownloadsList* list, QWidget* parent) : QWidget(parent), list_(list)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    layout->addLayout(top);

    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Камера"), QStringLiteral("Начало записи"),
                                       QStringLiteral("Продолжительность"), QStringLiteral(" Размер"),
                                       QStringLiteral("Состояние"), QStringLiteral("Загружено"),
                                       QStringLiteral("Скорость загрузки"), QStringLiteral(" Время оставшееся")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Shared equally, but never narrower than the widest header.
    int widest = 0;
    for (int column = 0; column < ColumnCount; ++column)
        widest = std::max(widest, table_->horizontalHeader()->fontMetrics().horizontalAdvance(
                                      table_->horizontalHeaderItem(column)->text()));
    // The minimum holds for all sections: with a widest title of 140 pixels, no column gets
    // narrower than 146.
    table_->horizontalHeader()->setMinimumSectionSize(widest + 6);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setShowGrid(false);
    // Nothing here writes cell text back to the list, so an edited cell would only disagree with
    // its record until the next refresh.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With this policy the table emits customContextMenuRequested on a right click; without it
    // showContextMenu() would not be called.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &DownloadsWidget::showContextMenu);
    connect(table_, &QTableWidget::itemDoubleClicked, this, &DownloadsWidget::onTableDoubleClicked);
    layout->addWidget(table_);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(5, 5, 5, 5);
    bar->setSpacing(5);
    folderLabel_ = new QLabel(QStringLiteral("Папка для сохранения: "), this);
    folderButton_ = new QPushButton(DownloadsList::downloadsFolder(), this);
    folderButton_->setObjectName(QStringLiteral("folderButton"));
    folderButton_->setToolTip(QStringLiteral("Изменить место сохраниеия загрузок"));
    folderButton_->setStyleSheet(QLatin1String(FlatButtonStyle));
    connect(folderButton_, &QPushButton::clicked, this, &DownloadsWidget::onEditPath);
    auto* clear = new QPushButton(QStringLiteral("Очистить список"), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setToolTip(QStringLiteral("Очистить список загрузок. Загруженые файлы не будут удалены."));
    clear->setStyleSheet(QLatin1String(FlatButtonStyle));
    connect(clear, &QPushButton::clicked, this, &DownloadsWidget::clearList);
    bar->addWidget(folderLabel_);
    bar->addWidget(folderButton_);
    bar->addStretch();
    bar->addWidget(clear);
    layout->addLayout(bar);

    // Has to come after table_ is made, since it fills the rows and sets which columns are hidden.
    displayArchive();
}

// The number after the comma is the remainder in KiB, 0 to 1023, and not a decimal fraction:
// 1572864 bytes give 1 whole unit and 1536 % 1024 = 512, shown as "1,512". Anything under 1 KiB is
// dropped.
QString DownloadsWidget::sizeText(qint64 bytes)
{
    return QStringLiteral("%1,%2\u00a0Мбайт").arg(bytes / 1048576).arg((bytes / 1024) % 1024);
}

// Codes without a case of their own share the default text, among them the 4 of a stopped download
// and the -1 that addRow() passes for a state it could not read.
QString DownloadsWidget::stateText(int state)
{
    switch (state) {
    case 0: return QStringLiteral("Ошибка");
    case 1: return QStringLiteral("Идет загрузка");
    case 2: return QStringLiteral("Загружено");
    case 3: return QStringLiteral("Подготовка");
    default: return QStringLiteral("Неизвестно");
    }
}

// A running download shows the share received beside its state.
QString DownloadsWidget::runningText(int state, const QString& percent)
{
    // State 1 with "45%" gives "Идет загрузка, 45%"; the other states ignore the share, even when
    // the record still holds one.
    if (state == 1 && !percent.isEmpty())
        return QStringLiteral("%1, %2").arg(stateText(state), percent);
    return stateText(state);
}

QString DownloadsWidget::fileAt(int row) const
{
    // Row -1, which currentRow() gives when nothing is current, and a row past the end both lead
    // to an empty string.
    const QTableWidgetItem* item = row >= 0 ? table_->item(row, DateColumn) : nullptr;
    return item ? item->data(FileRole).toString() : QString();
}

QString DownloadsWidget::idAt(int row) const
{
    const QTableWidgetItem* item = row >= 0 ? table_->item(row, DateColumn) : nullptr;
    return item ? item->data(IdRole).toString() : QString();
}

void DownloadsWidget::displayArchive()
{
    // While the list is being updated the old rows stay as they are, so a caller cannot count on a
    // fresh table after this call.
    if (!list_ || DownloadsList::isUpdating())
        return;
    // The selection follows its record, not its row number.
    const QString current = idAt(table_->currentRow());
    // Both the id and the row number are taken before the rows are cleared, because clearing them
    // also clears the current cell.
    const int currentRow = table_->currentRow();
    table_->setRowCount(0);
    const QJsonArray records = list_->records();
    int select = -1;
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject record = records.at(i).toObject();
        addRow(i, record);
        // The first record with the remembered id wins; an empty id is never compared, or it would
        // match a record that has none.
        if (select < 0 && !current.isEmpty() && DownloadsList::idOf(record) == current)
            select = i;
    }
    // The row number is used only when there was no id to follow. If there was one and its record
    // is gone, nothing gets selected, so the next action cannot fall on a neighbour that moved up.
    if (select < 0 && current.isEmpty())
        select = currentRow;
    // A remembered row may lie past the end of a list that has become shorter, and it is -1 when
    // nothing was current.
    if (select >= 0 && select < table_->rowCount())
        table_->selectRow(select);
    // Also while the list is empty: the FLV way shows five columns from the start.
    const bool hidden = !mp4Only();
    for (int column : {SizeColumn, PercentColumn, SpeedColumn, LeftColumn})
        table_->setColumnHidden(column, hidden);
}

void DownloadsWidget::addRow(int row, const QJsonObject& record)
{
    table_->insertRow(row);
    const QString file = record.value(QStringLiteral("File")).toString();
    // Going through QVariant turns numbers and strings alike into text; a missing key gives an
    // empty string.
    auto text = [&record](const char* key) { return record.value(QLatin1String(key)).toVariant().toString(); };
    bool stateOk = false;
    // toInt() returns 0 on failure, which is the error state. The flag keeps a missing or
    // unreadable state apart from it, and such a record is shown as unknown.
    const int state = text("State").toInt(&stateOk);
    // The order has to match the Column enum, because the loop below picks each text by its column
    // number. A new column needs an entry in both.
    const QStringList cells = {text("Date"),
                               shownText(text("CameraName")),
                               text("RecordDate"),
                               text("Duration") + QStringLiteral("\u00a0мин."),
                               sizeText(text("Progress").toLongLong()),
                               runningText(stateOk ? state : -1, text("Percent")),
                               text("Percent"),
                               text("Speed"),
                               text("ReceiveTime")};
    const QString id = DownloadsList::idOf(record);
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = new QTableWidgetItem(cells.at(column));
        item->setData(FileRole, file);
        item->setData(IdRole, id);
        // The table owns the item from here on and deletes it when the rows are cleared.
        table_->setItem(row, column, item);
    }
    const QString error = text("Error");
    if (!error.isEmpty())
        table_->item(row, StateColumn)->setToolTip(shownToolTip(error));
}

void DownloadsWidget::showContextMenu(const QPoint&)
{
    QMenu menu(this);
    QAction* open = menu.addAction(QStringLiteral("Открыть"));
    QAction* remove = menu.addAction(QStringLiteral("Удалить"));
    QAction* removeFromList = menu.addAction(QStringLiteral("Удалить из списка"));
    QAction* clear = menu.addAction(QStringLiteral("Очистить список"));
    // exec() runs its own event loop, so the table may be refreshed while the menu is open. The
    // record is therefore looked up after the choice. A dismissed menu returns null and matches no
    // branch.
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen == open) {
        const QString id = idAt(table_->currentRow());
        if (!id.isEmpty())
            openRecord(id);
    } else if (chosen == remove) {
        onPopUpDelete(true);
    } else if (chosen == removeFromList) {
        onPopUpDelete(false);
    } else if (chosen == clear) {
        clearList();
    }
}

void DownloadsWidget::clearList()
{
    if (list_)
        list_->clear();
    displayArchive();
}

void DownloadsWidget::onPopUpDelete(bool bDelete)
{
    // There is no current item right after a refresh that could not restore the selection; nothing
    // is done then.
    const QTableWidgetItem* item = table_->currentItem();
    if (!item || item->row() < 0 || !list_)
        return;
    const QString id = item->data(IdRole).toString();
    if (id.isEmpty())
        return;
    if (bDelete) {
        deleteRecord(id);
    } else {
        // Stopped first, while the id still names a record in the list. This way asks no question
        // and leaves a finished file on disk.
        list_->stopById(id);
        list_->removeById(id);
        displayArchive();
    }
}

// The file goes only where this record's download made it (loaded, and
// there) or still makes it (running: stopped, its partial file goes); a
// failed or cut-off record has no file of its own, whatever lies under
// its name.
void DownloadsWidget::deleteRecord(const QString& id)
{
    if (!list_)
        return;
    // Read before the question, as the text needs it, and kept for the removal and the messages
    // further down.
    const QString file = list_->valueById(id, QStringLiteral("File"));
    const int answer = showDownloadMessage(this, QStringLiteral("Удаление"),
                                           QStringLiteral("Удалить файл %1?").arg(file),
                                           {QStringLiteral("Удалить"), QStringLiteral("Отмена")});
    // Only answer 0, the place of "Удалить" among the buttons, goes on. The record is looked up
    // again because it may have left the list while the question was open.
    if (answer != 0 || list_->valueById(id, QStringLiteral("File")).isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    // Both facts are taken before the stop, which ends the running state that the check below
    // depends on.
    const bool running = list_->isRunningById(id);
    const bool owns = list_->ownsFile(id);
    list_->stopById(id);  // it removes its partial file itself
    // Two cases count as success: a file made by this record that could be removed, and a running
    // download whose partial file goes with the stop. A failed record is neither, so its name is
    // never passed to QFile::remove().
    if ((owns && QFile::remove(file)) || (!owns && running))
        showMessage(this, QStringLiteral("Удаление"), QStringLiteral("Файл: %1\nудален.").arg(file));
    else
        showMessage(this, QStringLiteral("Ошибка"), QStringLiteral("Ошибка удаления файла: %1\n.").arg(file));
    // The record goes even when the file could not be removed.
    list_->removeById(id);
    displayArchive();
}

// A file of the list's records, by its name (the manager's own cell buttons).
void DownloadsWidget::deleteFile(const QString& file)
{
    if (!list_)
        return;
    // If several records share the name, the first in list order is taken, and deleteRecord() asks
    // and checks ownership for that one. Returning at once ends the walk after the list has
    // changed.
    for (const QJsonValue& value : list_->records()) {
        if (value.toObject().value(QStringLiteral("File")).toString() == file) {
            deleteRecord(DownloadsList::idOf(value.toObject()));
            return;
        }
    }
}

void DownloadsWidget::openInExplorer(const QString& file)
{
    // Goes by the path alone, unlike openRecord(), which also requires that the record's download
    // made the file.
    if (QFile::exists(file) && brenvik::platform::showInFolder(file))
        return;
    showMessage(this, QStringLiteral("Ошибка."), QStringLiteral("Не удалось открыть: %1. \nВозможно файл удален.").arg(file));
}

// Only the file the record's download made; another record's of the same name is not its.
void DownloadsWidget::openRecord(const QString& id)
{
    if (!list_)
        return;
    const QString file = list_->valueById(id, QStringLiteral("File"));
    if (list_->ownsFile(id) && brenvik::platform::showInFolder(file))
        return;
    showMessage(this, QStringLiteral("Ошибка."), QStringLiteral("Не удалось открыть: %1. \nВозможно файл удален.").arg(file));
}

void DownloadsWidget::onTableDoubleClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    const QString id = item->data(IdRole).toString();
    if (!id.isEmpty())
        openRecord(id);
}

void DownloadsWidget::onEditPath()
{
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::Folder;
    request.caption = QStringLiteral("Выброр папки");
    request.directory = DownloadsList::downloadsFolder();
    const QString folder = brenvik::platform::chooseFile(nullptr, request);
    // An empty answer means no folder was chosen; the button and the stored path stay unchanged.
    if (folder.isEmpty())
        return;
    folderButton_->setText(folder);
    brenvik::platform::openMainStore()->setValue(QStringLiteral("DownloadsPath"), folder);
}

void DownloadsWidget::onButtonClicked()
{
    // sender() is null when the slot is called directly and not through a signal. The properties
    // read below are those addButtonCell() sets.
    const QObject* button = sender();
    if (!button)
        return;
    const QString mode = button->property("Mode").toString();
    const QString id = button->property("Id").toString();
    if (mode == QLatin1String("Delete"))
        deleteRecord(id);
    else if (mode == QLatin1String("Open"))
        openRecord(id);
}

void DownloadsWidget::addButtonCell(int row, int column, const QString& text, const QString& mode, const QString& file)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(text, cell);
    button->setStyleSheet(QLatin1String(FlatButtonStyle));
    button->setProperty("Mode", mode);
    button->setProperty("File", file);
    // Copied once, so the row's items must already exist: for a row without them idAt() gives an
    // empty id, and the button would act on no record.
    button->setProperty("Id", idAt(row));
    button->setObjectName(file);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(button, 0, Qt::AlignCenter);
    connect(button, &QPushButton::clicked, this, &DownloadsWidget::onButtonClicked);
    // The table takes ownership of the cell, and with it of the layout and button inside.
    table_->setCellWidget(row, column, cell);
}

void DownloadsWidget::addProgressCell(int row, int column)
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(cell);
    // The bar counts in whole percent, and the table owns its cell as in addButtonCell().
    bar->setRange(0, 100);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    table_->setCellWidget(row, column, cell);
}

void DownloadsWidget::showMessage(QWidget* parent, const QString& title, const QString& text)
{
    showDownloadMessage(parent, title, text, {QStringLiteral("OK")});
}
