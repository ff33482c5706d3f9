#pragma once

// A small window that tells the operator the camera list is loading, with
// the busy cursor, for as long as it lives: from the login until the main
// window is shown, and while another account's or profile's list loads.
// Of nested ones only the first shows. GUI thread only.

#include <QString>
#include <QWidget>

class QLabel;

class LoadingWindow : public QWidget
{
    Q_OBJECT

public:
    LoadingWindow();
    ~LoadingWindow() override;

    // The one on the screen, or null.
    static LoadingWindow* shown();
    // What the operator is told when the list could not be loaded.
    static QString failureText(const QString& error);

    QLabel* label() const { return label_; }

private:
    QLabel* label_ = nullptr;
    bool owner_ = false;
};
