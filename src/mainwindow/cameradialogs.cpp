/*
 * Lets the operator pick a camera or a camera group, and turns camera records into the data such
 * lists need. Shared entries go through a CameraEntriesModel into a CameraEntriesView, and both
 * camera dialogs pass its entryClicked on as their own cameraChosen signal without closing
 * themselves. CameraEntries in turn calls findListPositions() and findDetail() here while it
 * builds its rows. The group dialog works on a plain map of id to name and reports through
 * applyClicked, after which chosenGroupId() can be read.
 */
#include "mainwindow/cameradialogs.h"

#include "mainwindow/cameraentriesview.h"
#include "mainwindow/camerarecord.h"
#include "player/ffmpegplayer.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"
#include "service/secretmask.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVector>

#include <algorithm>

namespace {

const QString DialogStyle = QStringLiteral("QWidget {background-color: #1b2935; color: #ffffff;}");

const QString FindTextStyle = QStringLiteral("QLineEdit {padding: 5px; border: 1px solid #26333f;}");

const QString FindButtonStyle =
    QStringLiteral("QPushButton {font-size: 12px; padding: 5px; color: #ffffff; border: 1px solid #26333f;}");

// The model belongs to `parent`, the dialog, because a view does not own its model. The view comes
// without a parent and gets one when the caller adds it to the dialog's layout.
CameraEntriesView* entriesList(SharedCameraEntries entries, QObject* parent)
{
    auto* list = new CameraEntriesView;
    list->setEntries(new CameraEntriesModel(std::move(entries), parent));
    return list;
}

} // namespace

namespace cameraDialogs {

QString findDetail(const QJsonObject& record)
{
    QString detail = cameraRecord::accountObjectName(record);
    const QString address = cameraRecord::address(record);
    if (!address.isEmpty())
        detail = detail.isEmpty() ? address : detail + QStringLiteral(", ") + address;
    return detail;
}

// Sorts row numbers instead of records, so the result still points into `cameras`. For the names
// B, A, B the sorted order is 1, 0, 2; row 0 is skipped because row 2 follows it with the same
// name, which leaves 1, 2.
QList<int> findListPositions(const QJsonArray& cameras)
{
    const int count = int(cameras.size());
    QVector<QString> names(count);
    QVector<int> order(count);
    for (int i = 0; i < count; ++i) {
        names[i] = cameraRecord::name(cameras.at(i).toObject());
        order[i] = i;
    }
    // Equal names stay in the list's order; the last of each is listed.
    std::stable_sort(order.begin(), order.end(), [&names](int a, int b) { return names.at(a) < names.at(b); });
    QList<int> positions;
    positions.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Equal names are neighbours after the sort, so one look ahead finds a duplicate. The
        // bound is tested first, which keeps the last position from reading past the end.
        if (i + 1 < count && names.at(order.at(i + 1)) == names.at(order.at(i)))
            continue;
        positions.append(order.at(i));
    }
    return positions;
}

QMap<int, QString> parentGroups(const QJsonArray& cameras)
{
    QMap<int, QString> groups;
    for (const QJsonValue& value : cameras) {
        const QJsonObject record = value.toObject();
        const int id = cameraRecord::parentAccountGroupId(record);
        // ObjectFilterDialog uses 0 as the data of its all-cameras item, so this id must not
        // become a key of the map.
        if (id == 0)
            continue;
        const QString name = cameraRecord::parentAccountGroupName(record);
        qDebug().noquote() << loggedText(name);
        groups.insert(id, name);
    }
    return groups;
}

} // namespace cameraDialogs

CameraChooserDialog::CameraChooserDialog(FFmpegPlayer* tile, SharedCameraEntries entries) : tile_(tile)
{
    setStyleSheet(DialogStyle);
    setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Выберите камеру из списка")));
    list_ = entriesList(std::move(entries), this);
    connect(list_, &CameraEntriesView::entryClicked, this, &CameraChooserDialog::cameraChosen);
    layout->addWidget(list_);
}

CameraChooserDialog::CameraChooserDialog(FFmpegPlayer* tile, const QJsonArray& cameras)
    : CameraChooserDialog(tile, std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Chooser))
{
}

FFmpegPlayer* CameraChooserDialog::tile() const
{
    // The QPointer turns null by itself when the tile is deleted, so the result has to be asked
    // for at the time of the choice and tested, not kept from earlier.
    return tile_.data();
}

FindCameraDialog::FindCameraDialog(SharedCameraEntries entries)
{
    setStyleSheet(DialogStyle);
    setFixedSize(400, 700);
    auto* layout = new QVBoxLayout(this);

    auto* findRow = new QHBoxLayout;
    findTextEdit_ = new QLineEdit;
    findTextEdit_->setObjectName(QStringLiteral("findTextEdit"));
    findTextEdit_->setStyleSheet(FindTextStyle);
    findTextEdit_->setPlaceholderText(tr("Название камеры"));
    findRow->addWidget(findTextEdit_);
    findButton_ = new QPushButton(tr("Найти"));
    findButton_->setStyleSheet(FindButtonStyle);
    connect(findButton_, &QPushButton::clicked, this, &FindCameraDialog::findButtonClicked);
    findRow->addWidget(findButton_);
    layout->addLayout(findRow, 0);

    list_ = entriesList(std::move(entries), this);
    list_->setObjectName(QStringLiteral("camerasLayout"));
    // The name that comes with the click is dropped: this dialog's signal carries the id alone.
    connect(list_, &CameraEntriesView::entryClicked, this, [this](int cameraId) { emit cameraChosen(cameraId); });
    layout->addWidget(list_);
    // The list follows the text as it is typed.
    connect(findTextEdit_, &QLineEdit::textChanged, this, &FindCameraDialog::findButtonClicked);
}

// The kind decides what the dialog shows: Kind::Find gives name order, one row a name and the
// address, where Kind::Chooser would give the list's own order without addresses.
FindCameraDialog::FindCameraDialog(const QJsonArray& cameras)
    : FindCameraDialog(std::make_shared<CameraEntries>(cameras, CameraEntries::Kind::Find))
{
}

int FindCameraDialog::shownCount() const
{
    // Counts the rows left by the filter; entryCount() on the same model gives the whole list.
    return list_->entries()->rowCount();
}

void FindCameraDialog::findButtonClicked()
{
    CameraEntriesModel* entries = list_->entries();
    // Plain text, not a pattern: "(", "*" and "\" are what they are.
    const QString typed = findTextEdit_->text();
    // Reached by typing and by the button alike. The text has been filtered as it was typed, so a
    // press of the button normally finds it unchanged and returns without another model reset or
    // log line.
    if (typed == entries->filterText())
        return;
    entries->filter(typed);
    qDebug().noquote() << "find:" << loggedText(typed) << "shows" << entries->rowCount() << "of"
                       << entries->entryCount();
}

ObjectFilterDialog::ObjectFilterDialog(const QMap<int, QString>& groups, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("object-filter-dialog"));
    setWindowTitle(tr("Выбрать категорию"));
    setModal(true);
    setFixedSize(200, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(10);

    camerasFilter_ = new QComboBox;
    camerasFilter_->setObjectName(QStringLiteral("cameras-filter"));
    camerasFilter_->setView(new QListView);
    camerasFilter_->addItem(tr("Все камеры"), 0);
    // All names go in as one set, and the loop relies on getting one line back for each, in the
    // same order. values() and the iterator both go by ascending key: for the keys 3 and 7,
    // names.at(0) belongs to 3 and names.at(1) to 7.
    const QStringList names = namecuts::shownLines(groups.values(), camerasFilter_->fontMetrics());
    int at = 0;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        camerasFilter_->addItem(names.at(at++), it.key());
    layout->addWidget(camerasFilter_);

    applyButton_ = new QPushButton(tr("Применить"));
    connect(applyButton_, &QPushButton::clicked, this, &ObjectFilterDialog::applyClicked);
    layout->addWidget(applyButton_);
    layout->addStretch();
}

int ObjectFilterDialog::chosenGroupId() const
{
    // Reads the selection as it stands, whether or not it was applied. Without a current item the
    // data is an invalid QVariant, which converts to 0 and so means all cameras.
    return camerasFilter_->currentData().toInt();
}
