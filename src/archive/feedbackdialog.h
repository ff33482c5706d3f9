#pragma once

// The feedback dialog: the operator's description of a problem and
// "Отправить", which sends the feedback report (the send button's click
// reaches whoever connects sendClicked; send() does the work).

#include <QDialog>

class QPushButton;
class QTextEdit;

class FeedbackDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString EmptyText;
    static const QString SentText;
    static const QString FailedText;

    explicit FeedbackDialog(QWidget* parent = nullptr);

    // Builds the report, sends it and tells the operator in a message box
    // how it went. True when the service took it.
    bool send();

    QTextEdit* textField() const { return textField_; }
    QPushButton* sendButton() const { return sendButton_; }

signals:
    void sendClicked();

private:
    QTextEdit* textField_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    bool sending_ = false;
};
