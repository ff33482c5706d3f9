#pragma once

// The tile's analytics modules dialog: one row per module the camera may
// use ("AllowedModules"), with its display name and a settings link, the
// choice to show the results over the video, and "Применить".

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>

class QCheckBox;
class QLabel;

class AnalyticsModulesDialog : public QDialog
{
    Q_OBJECT

public:
    // `analytics` is the camera's "Analytics" object; `moduleNames` the reply
    // of the modules list (algorithm -> {"Name": display name}), may be empty.
    AnalyticsModulesDialog(const QJsonObject& analytics, const QJsonObject& moduleNames, QWidget* parent = nullptr);

    // The checked rows' modules in row order, each with the settings it had.
    QJsonArray chosenModules() const;
    // Null without "AllowedModules".
    QCheckBox* showBox() const { return showBox_; }
    QList<QCheckBox*> enableBoxes() const { return enableBoxes_; }
    QList<QLabel*> settingsLinks() const { return settingsLinks_; }
    QList<QLabel*> nameLabels() const { return nameLabels_; }

signals:
    void applyClicked();
    void settingsLinkClicked(const QString& link);

private:
    QCheckBox* showBox_ = nullptr;
    QList<QCheckBox*> enableBoxes_;
    QList<QLabel*> settingsLinks_;
    QList<QLabel*> nameLabels_;
};
