#pragma once

// The modal "Настройки" of the archive panel: player type, hardware decoding,
// stream data, the category view, automatic login, full screen at start and
// (administrators only) the watermark image on the page "Основные"; the saved
// accounts on the page "Пользователи". Built anew from the stored values for
// every opening; "Сохранить" writes what changed and reloads the screen
// profile when the players are affected. GUI thread only.

#include <QDialog>

class ArchivePanelHost;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class UserAccountsPage;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // `host` (not owned) reloads the profile; `parent` is the archive panel.
    explicit SettingsDialog(ArchivePanelHost* host, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    QComboBox* playerTypeBox() const { return playerType_; }
    QCheckBox* hwaccelBox() const { return hwaccel_; }
    QCheckBox* showFpsBox() const { return showFps_; }
    QCheckBox* catTreeBox() const { return catTree_; }
    QCheckBox* autoLoginBox() const { return autoLogin_; }
    QCheckBox* fullscreenBox() const { return fullscreen_; }
    QLineEdit* watermarkField() const { return watermarkPath_; }
    QPushButton* watermarkButton() const { return watermarkButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    UserAccountsPage* accountsPage() const { return accountsPage_; }

public slots:
    void onSettingsPlayerTypeChanged(int index);
    void onSettingsOkButtonClicked();
    void chooseWatermarkFile();

private:
    QWidget* buildMainPage();
    void fill();

    ArchivePanelHost* host_;
    bool admin_ = false;
    QTabWidget* tabs_ = nullptr;
    QComboBox* playerType_ = nullptr;
    QCheckBox* hwaccel_ = nullptr;
    QCheckBox* showFps_ = nullptr;
    QCheckBox* catTree_ = nullptr;
    QCheckBox* autoLogin_ = nullptr;
    QCheckBox* fullscreen_ = nullptr;
    QLineEdit* watermarkPath_ = nullptr;
    QPushButton* watermarkButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    UserAccountsPage* accountsPage_ = nullptr;
};
