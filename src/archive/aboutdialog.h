#pragma once

// The about box "О программе": the logo, the version line and the links to
// the version history, the feedback report and log-out, which it hands on
// through its signals. Also the version history window.

#include <QDialog>
#include <QString>

class QLabel;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    // `programDir`: the folder where a logo.png may replace the built-in
    // logo; empty: the executable's folder.
    explicit AboutDialog(const QString& programDir = QString(), QWidget* parent = nullptr);

    // "Версия приложения: 1.0.9 (сборка 1160)".
    static QString versionLine();
    // The logo.png of the folder; null when there is none.
    static QString logoFile(const QString& programDir);
    // Runs the version history window (the service's HTML) modally.
    static void showHistory(const QString& html);

    QLabel* logoLabel() const { return logoLabel_; }
    QLabel* versionLabel() const { return versionLabel_; }

signals:
    void historyLinkActivated(QString link);
    void feedbackLinkActivated(QString link);
    void logOutLinkActivated(QString link);

private:
    QLabel* addLink(const QString& text);

    QLabel* logoLabel_ = nullptr;
    QLabel* versionLabel_ = nullptr;
};
