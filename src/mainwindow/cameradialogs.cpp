#include "mainwindow/cameradialogs.h"

#include "mainwindow/camerarecord.h"
#include "player/ffmpegplayer.h"
#include "service/outsidetext.h"
#include "service/secretmask.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace {

const QString DialogStyle = QStringLiteral("QWidget {background-color: #1b2935; color: #ffffff;}");

const QString EntryStyle = QStringLiteral(
    "QPushButton {text-align: left; font-size: 12px; padding: 10px; color: #ffffff; "
    "background-color: #26333f; border: 0px;}");

const QString FindTextStyle = QStringLiteral("QLineEdit {padding: 5px; border: 1px solid #26333f;}");

const QString FindButtonStyle =
    QStringLiteral("QPushButton {font-size: 12px; padding: 5px; color: #ffffff; border: 1px solid #26333f;}");

const char* const SearchedProperty = "searched";

// An entry of a camera list: each line of outside text ends in "…" within
// the entry, which the list's width sets, not the text.
class CameraEntry : public QPushButton
{
public:
    explicit CameraEntry(const QStringList& lines)
        : lines_(lines)
    {
        QSizePolicy policy = sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        setSizePolicy(policy);
        showWithin(-1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        QStyleOptionButton option;
        initStyleOption(&option);
        showWithin(style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width());
    }

private:
    void showWithin(int width)
    {
        QStringList shown;
        for (const QString& line : lines_)
            shown << shownButtonTextWithin(line, fontMetrics(), width);
        const QString text = shown.join(QLatin1Char('\n'));
        if (text != this->text())
            setText(text);
    }

    const QStringList lines_;
};

// A camera entry: the name, and the detail on a line of its own when set,
// each as outside text; the find text is looked for in what it shows whole.
QPushButton* cameraEntry(const QJsonObject& record, const QString& detail)
{
    const QString name = cameraRecord::name(record);
    const QString shown = detail.isEmpty() ? shownText(name) : shownText(name) + QLatin1Char('\n') + shownText(detail);
    auto* entry = new CameraEntry(detail.isEmpty() ? QStringList{name} : QStringList{name, detail});
    entry->setProperty(SearchedProperty, shown);
    entry->setStyleSheet(EntryStyle);
    entry->setProperty("cameraid", cameraRecord::cameraId(record));
    entry->setProperty("name", name);
    return entry;
}

// A resizable scroll area around the entries' layout (a stretch closes it).
QScrollArea* scrollAreaAround(QVBoxLayout* entries)
{
    entries->addStretch();
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* holder = new QWidget;
    holder->setLayout(entries);
    area->setWidget(holder);
    return area;
}

QList<QPushButton*> buttonsOf(const QLayout* layout)
{
    QList<QPushButton*> buttons;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            buttons << button;
    }
    return buttons;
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

QList<int> findListPositions(const QJsonArray& cameras)
{
    QMap<QString, int> byName;
    for (int i = 0; i < cameras.size(); ++i)
        byName.insert(cameraRecord::name(cameras.at(i).toObject()), i);
    return byName.values();
}

QMap<int, QString> parentGroups(const QJsonArray& cameras)
{
    QMap<int, QString> groups;
    for (const QJsonValue& value : cameras) {
        const QJsonObject record = value.toObject();
        const int id = cameraRecord::parentAccountGroupId(record);
        if (id == 0)
            continue;
        const QString name = cameraRecord::parentAccountGroupName(record);
        qDebug().noquote() << loggedText(name);
        groups.insert(id, name);
    }
    return groups;
}

} // namespace cameraDialogs

CameraChooserDialog::CameraChooserDialog(FFmpegPlayer* tile, const QJsonArray& cameras) : tile_(tile)
{
    setStyleSheet(DialogStyle);
    setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Выберите камеру из списка")));

    list_ = new QVBoxLayout;
    for (const QJsonValue& value : cameras) {
        const QJsonObject record = value.toObject();
        QPushButton* entry = cameraEntry(record, cameraRecord::accountObjectName(record));
        connect(entry, &QPushButton::clicked, this, &CameraChooserDialog::chooseCameraButtonClicked);
        list_->addWidget(entry);
    }
    layout->addWidget(scrollAreaAround(list_));
}

FFmpegPlayer* CameraChooserDialog::tile() const
{
    return tile_.data();
}

QList<QPushButton*> CameraChooserDialog::entries() const
{
    return buttonsOf(list_);
}

void CameraChooserDialog::chooseCameraButtonClicked()
{
    if (QObject* entry = sender())
        emit cameraChosen(entry->property("cameraid").toInt(), entry->property("name").toString());
}

FindCameraDialog::FindCameraDialog(const QJsonArray& cameras)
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

    auto* list = new QVBoxLayout;
    list->setObjectName(QStringLiteral("camerasLayout"));
    for (int position : cameraDialogs::findListPositions(cameras)) {
        const QJsonObject record = cameras.at(position).toObject();
        QPushButton* entry = cameraEntry(record, cameraDialogs::findDetail(record));
        connect(entry, &QPushButton::clicked, this, &FindCameraDialog::chooseFoundCameraButtonClicked);
        list->addWidget(entry);
    }
    layout->addWidget(scrollAreaAround(list));
}

QList<QPushButton*> FindCameraDialog::entries() const
{
    return buttonsOf(findChild<QVBoxLayout*>(QStringLiteral("camerasLayout")));
}

void FindCameraDialog::findButtonClicked()
{
    if (!findChild<QVBoxLayout*>(QStringLiteral("camerasLayout")))
        return;
    // Plain text, not a pattern: "(", "*" and "\" are what they are.
    const QString typed = findTextEdit_->text();
    for (QPushButton* entry : entries()) {
        const QString searched = entry->property(SearchedProperty).toString();
        qDebug().noquote() << loggedText(searched) << loggedText(typed);
        entry->setVisible(typed.isEmpty() || searched.contains(typed, Qt::CaseInsensitive));
    }
}

void FindCameraDialog::chooseFoundCameraButtonClicked()
{
    if (QObject* entry = sender())
        emit cameraChosen(entry->property("cameraid").toInt());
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
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        camerasFilter_->addItem(shownTextWithin(it.value(), camerasFilter_->fontMetrics()), it.key());
    layout->addWidget(camerasFilter_);

    applyButton_ = new QPushButton(tr("Применить"));
    connect(applyButton_, &QPushButton::clicked, this, &ObjectFilterDialog::applyClicked);
    layout->addWidget(applyButton_);
    layout->addStretch();
}

int ObjectFilterDialog::chosenGroupId() const
{
    return camerasFilter_->currentData().toInt();
}
