/*
 * Shows a small form around a plain-text field and, in send(), takes the text through an emptiness
 * check, the report builder and the upload to one shared message box. sending_ and the disabled
 * button cover just the upload. The text stays in the field afterwards, so a failed attempt can be
 * repeated without typing it again.
 */
#include "archive/feedbackdialog.h"

#include "service/apitrace.h"
#include "service/webapi.h"
#include "archive/feedbackreport.h"
#include "platform/messagebox.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

const QString FeedbackDialog::EmptyText = QStringLiteral("Пожалуйста, заполните поле «Описание»");
const QString FeedbackDialog::SentText = QStringLiteral("Ваше сообщение успешно отправлено");
const QString FeedbackDialog::FailedText = QStringLiteral("Не удалось отправить сообщение. Повторите попытку позже.");

FeedbackDialog::FeedbackDialog(QWidget* parent) : QDialog(parent)
{
    setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Описание проблемы"), this));
    textField_ = new QTextEdit(this);
    textField_->setAcceptRichText(false);
    layout->addWidget(textField_);
    sendButton_ = new QPushButton(QStringLiteral("Отправить"), this);
    connect(sendButton_, &QPushButton::clicked, this, &FeedbackDialog::sendClicked);
    layout->addWidget(sendButton_);
}

// False stands for three cases: a send already running, which shows no box, an empty description
// and a failed upload.
bool FeedbackDialog::send()
{
    // The upload waits in a nested event loop; a second click waits for it.
    if (sending_)
        return false;
    const QString text = textField_->toPlainText();
    QString message;
    bool sent = false;
    // Trimming serves this check only; the report gets the text with its spaces and line breaks.
    if (text.trimmed().isEmpty()) {
        message = EmptyText;
        textField_->setFocus(Qt::OtherFocusReason);
    } else {
        // The trace is read before the upload begins, so the report cannot hold the trace of its
        // own sending.
        const QString report =
            buildFeedbackReport(FeedbackSystemInfo::current(), text, apiTraceLines(), sessionSecrets());
        sending_ = true;
        sendButton_->setEnabled(false);
        sent = uploadFeedback(report);
        sendButton_->setEnabled(true);
        sending_ = false;
        message = sent ? SentText : FailedText;
    }

    brenvik::platform::MessageBoxRequest request;
    request.icon = QMessageBox::Information;
    request.title = QStringLiteral("Обратная связь");
    request.text = message;
    request.buttons = QMessageBox::Ok;
    request.windowFlags = Qt::Dialog | Qt::FramelessWindowHint;
    request.styleSheet = QStringLiteral("QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}");
    brenvik::platform::showMessageBox(nullptr, request);
    return sent;
}
