/*
 * Loads the stored settings into a tabbed dialog and writes them back on Save. The constructor
 * builds the pages and then calls fill(), where decoderType decides whether the player type and
 * acceleration can be edited; the save slot uses the same value to decide whether they are stored.
 * Changes to the player, acceleration, stream data or category settings make the host restore its
 * profile once at the end. The watermark path is written for administrators only.
 */
#include "archive/settingsdialog.h"

#include "service/servicesession.h"
#include "service/settings.h"
#include "service/settingskeys.h"
#include "service/startupvalues.h"
#include "archive/archivepanelhost.h"
#include "archive/useraccountspage.h"
#include "downloads/watermarkpicture.h"
#include "platform/messagebox.h"
#include "platform/settingsstores.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Made without a parent, as row() is: the caller must give it to a widget or layout, which then
// owns it.
QVBoxLayout* column(int spacing = 5)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row()
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);
    return layout;
}

// "1"/"0" texts read as numbers.
bool isNonZero(const QString& text)
{
    // Text that is no number converts to 0 and so reads as off.
    return text.toInt() != 0;
}

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString storedWatermark()
{
    // Read from the store on each call, so the save slot compares with the value as it is then,
    // not as it was when the dialog opened.
    return brenvik::platform::openMainStore()->value(keys::WatermarkImage, QString()).toString();
}

} // namespace

SettingsDialog::SettingsDialog(ArchivePanelHost* host, QWidget* parent) : QDialog(parent), host_(host)
{
    setWindowTitle(QStringLiteral("Настройки"));
    // Must be known before buildMainPage(), which decides by it whether the watermark rows are
    // laid out.
    admin_ = isAccountUserAdmin();

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->addTab(buildMainPage(), QStringLiteral("Основные"));
    accountsPage_ = new UserAccountsPage(host_, this);
    // This way of closing does not pass through the save slot, so edits on the main page are not
    // stored.
    connect(accountsPage_, &UserAccountsPage::accountChanged, this, &QDialog::accept);
    tabs_->addTab(accountsPage_, QStringLiteral("Пользователи"));
    layout->addWidget(tabs_);

    auto* bottom = new QHBoxLayout;
    saveButton_ = new QPushButton(QStringLiteral("Сохранить"), this);
    // Slots run in the order they were connected: the settings are written first, then the dialog
    // closes.
    connect(saveButton_, &QPushButton::clicked, this, &SettingsDialog::onSettingsOkButtonClicked);
    connect(saveButton_, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(saveButton_);
    cancelButton_ = new QPushButton(QStringLiteral("Отмена"), this);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancelButton_);
    layout->addLayout(bottom);
    // Its natural size, kept as the hardware row comes and goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Last, because it writes to widgets of both pages.
    fill();
}

QWidget* SettingsDialog::buildMainPage()
{
    // Needs no parent here: the tab widget takes ownership when the page is added.
    auto* page = new QWidget;
    QVBoxLayout* layout = column();
    page->setLayout(layout);

    QVBoxLayout* typeColumn = column();
    typeColumn->addWidget(new QLabel(QStringLiteral("Тип плеера:"), page));
    playerType_ = new QComboBox(page);
    playerType_->setObjectName(keys::PlayerType);
    playerType_->setView(new QListView(playerType_));
    // The order of the items is the stored format: index 0 is saved as "0", index 1 as "1".
    // Reordering them would change the meaning of saved settings.
    playerType_->addItem(QStringLiteral("H.264"));
    playerType_->addItem(QStringLiteral("H.264/H.265"));
    typeColumn->addWidget(playerType_);
    layout->addLayout(typeColumn);

    // The object name is the setting's key, and the save slot reads it back for two of the boxes.
    const auto addCheckBox = [page, layout](const QString& text, const QString& name) {
        auto* box = new QCheckBox(text, page);
        box->setObjectName(name);
        QHBoxLayout* line = row();
        line->addWidget(box);
        layout->addLayout(line);
        return box;
    };
    hwaccel_ = addCheckBox(QStringLiteral("Использовать аппаратное ускорение"), keys::UseHwaccel);
    // Connected only now because the slot uses hwaccel_. Adding the first item above already
    // changed the index from -1 to 0, which would have called the slot while the box did not
    // exist.
    connect(playerType_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingsDialog::onSettingsPlayerTypeChanged);
    showFps_ = addCheckBox(QStringLiteral("Отображать данные о видеопотоке"), keys::ShowFps);
    catTree_ = addCheckBox(QStringLiteral("Показывать категории на экране с несколькими камерами"), keys::UseCatTree);
    autoLogin_ = addCheckBox(QStringLiteral("Автоматический вход"), keys::AutoLoginIsEnabled);
    fullscreen_ = addCheckBox(QStringLiteral("Запускать в полноэкранном режиме"), keys::FullscreenIsEnabled);

    // The watermark rows are shown to administrators only.
    auto* watermarkRows = new QWidget(page);
    auto* watermarkColumn = new QVBoxLayout(watermarkRows);
    watermarkColumn->setContentsMargins(5, 5, 5, 5);
    watermarkColumn->addWidget(new QLabel(QStringLiteral("Изображение для watermark:"), watermarkRows));
    QHBoxLayout* pathRow = row();
    watermarkPath_ = new QLineEdit(watermarkRows);
    watermarkPath_->setObjectName(QStringLiteral("watermarkPathLineEdit"));
    pathRow->addWidget(watermarkPath_);
    watermarkButton_ = new QPushButton(QStringLiteral("Обзор"), watermarkRows);
    connect(watermarkButton_, &QPushButton::clicked, this, &SettingsDialog::chooseWatermarkFile);
    pathRow->addWidget(watermarkButton_);
    watermarkColumn->addLayout(pathRow);
    // For other users the rows exist but stay hidden, so fill() can set the path without a check.
    if (admin_)
        layout->addWidget(watermarkRows);
    else
        watermarkRows->hide();
    return page;
}

void SettingsDialog::fill()
{
    // Not a number: H.264.
    playerType_->setCurrentIndex(getSettingString(keys::PlayerType, QStringLiteral("0")).toInt());
    showFps_->setChecked(getSettingBool(keys::ShowFps, false));
    catTree_->setChecked(getSettingBool(keys::UseCatTree, false));
    autoLogin_->setChecked(isNonZero(getSettingString(keys::AutoLoginIsEnabled, QStringLiteral("0"))));
    fullscreen_->setChecked(isNonZero(getSettingString(keys::FullscreenIsEnabled, QStringLiteral("0"))));

    // 0 and 1 fix the player type and lock the list, overriding the index just read from the
    // settings. With 1 acceleration is also forced on. Other values leave both to the stored
    // settings.
    switch (decoderType) {
    case 0:
        playerType_->setCurrentIndex(0);
        playerType_->setEnabled(false);
        break;
    case 1:
        playerType_->setCurrentIndex(1);
        playerType_->setEnabled(false);
        hwaccel_->setChecked(true);
        hwaccel_->setEnabled(false);
        break;
    default:
        hwaccel_->setChecked(getSettingBool(keys::UseHwaccel, false));
        break;
    }
    // Called by hand because the combo box signals only real changes: a stored "0" leaves the
    // index at 0, and the acceleration box would stay visible.
    onSettingsPlayerTypeChanged(playerType_->currentIndex());

    accountsPage_->fill();
    watermarkPath_->setText(storedWatermark());
}

void SettingsDialog::onSettingsPlayerTypeChanged(int index)
{
    // Hiding keeps the check mark, so the save slot still compares and stores it while H.264 is
    // selected.
    hwaccel_->setVisible(index != 0);
}

void SettingsDialog::onSettingsOkButtonClicked()
{
    // These two are kept as "1" or "0" texts, as fill() reads them. They are written without
    // comparing and do not ask for a reload.
    setSettingString(keys::AutoLoginIsEnabled, flagText(autoLogin_->isChecked()));
    setSettingString(keys::FullscreenIsEnabled, flagText(fullscreen_->isChecked()));

    bool reload = false;
    // With a fixed decoder the widgets show forced values; saving those would overwrite the
    // operator's own stored choice.
    if (decoderType == -1) {
        const int index = playerType_->currentIndex();
        // Compared as numbers with the same default as in fill(), so a missing setting and index 0
        // count as equal. Stored "0" with index 1 chosen writes "1" and asks for a reload.
        if (getSettingString(keys::PlayerType, QStringLiteral("0")).toInt() != index) {
            setSettingString(keys::PlayerType, QString::number(index));
            reload = true;
        }
        if (getSettingBool(keys::UseHwaccel, false) != hwaccel_->isChecked()) {
            setSettingBool(keys::UseHwaccel, hwaccel_->isChecked());
            reload = true;
        }
    }
    // The names given in buildMainPage() serve as keys here, so renaming one of these objects
    // would move its setting to another key.
    for (QCheckBox* box : {showFps_, catTree_}) {
        const QString key = box->objectName();
        if (getSettingBool(key, false) != box->isChecked()) {
            setSettingBool(key, box->isChecked());
            reload = true;
        }
    }
    // Only an administrator sees the field; others keep the stored image.
    if (admin_ && watermarkPath_->text() != storedWatermark())
        brenvik::platform::openMainStore()->setValue(keys::WatermarkImage, watermarkPath_->text());

    // Comes after the writes and runs once however many settings changed. The host may be null.
    if (reload && host_)
        host_->restoreProfile();
}

void SettingsDialog::chooseWatermarkFile()
{
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::OpenFile;
    request.caption = QStringLiteral("Выброр файла");
    // The present text is the starting place for the file dialog.
    request.directory = watermarkPath_->text();
    const QString path = brenvik::platform::chooseFile(parentWidget() ? parentWidget() : this, request);
    // Cancelled: the field keeps its text (it can still be cleared by hand).
    if (path.isEmpty())
        return;
    // A picture past the bound is not taken: the field keeps its text.
    const QString refused = watermark::pictureRefusal(path);
    if (!refused.isEmpty()) {
        brenvik::platform::showWarning(this, QStringLiteral("Ошибка"), refused);
        return;
    }
    // Only the field changes here; the path reaches the store on Save, and Cancel drops it.
    watermarkPath_->setText(path);
}
