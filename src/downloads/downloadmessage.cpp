/*
 * Asks the operator a question in a blocking message box, and builds the parts that the "default"
 * dialogs share. A dialog is made in two steps: setUpDefaultDialog() lays out the title and the
 * editor and returns the column, which the caller passes to addDefaultDialogButtons(). Widgets
 * added to the column between the two calls stand above the buttons.
 */
#include "downloads/downloadmessage.h"

#include "platform/messagebox.h"
#include "service/servicesession.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int showDownloadMessage(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons)
{
    brenvik::platform::MessageBoxRequest request = brenvik::platform::whiteWarningRequest(title, text);
    request.actionButtons = buttons;
    // Keeps -1 unless the box writes a button's place through the pointer; the local outlives the
    // box's loop, which ends before the return.
    int clicked = -1;
    request.clickedAction = &clicked;
    QPointer<QWidget> guard(parent);  // the box's loop may release the parent
    if (parent)
        parent->setEnabled(false);
    // The box gets no parent, so releasing `parent` during the loop does not delete the box with
    // it; `guard` is then null and the enabling is skipped.
    brenvik::platform::showMessageBox(nullptr, request);
    if (guard)
        guard->setEnabled(true);
    return clicked;
}

QString defaultDialogStyleSheet()
{
    return QStringLiteral("QDialog#default{background: #ffffff;border: 2px solid #eeeeee;}"
                          "QLineEdit#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                          "QPushButton#default{padding: 5px;background: #1b2935;color: #ffffff;"
                          "font-size: 14px;border: 0px;border-radius: 2px;}");
}

// `dialog` must not have a layout yet, and `editor` is written without a null check.
QVBoxLayout* setUpDefaultDialog(QDialog* dialog, const QString& title, const QString& editorName,
                                QDateTimeEdit** editor)
{
    // The QDialog#default rule of the style sheet matches by this name; without it the background
    // and border are lost.
    dialog->setObjectName(QStringLiteral("default"));
    // Replaces all earlier window flags, and Qt hides a visible widget on this call, so the set-up
    // belongs before show().
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setStyleSheet(defaultDialogStyleSheet());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(new QLabel(title, dialog));
    *editor = new QDateTimeEdit(shownSecond(serverNow()), dialog);
    (*editor)->setObjectName(editorName);
    (*editor)->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    layout->addWidget(*editor);
    layout->addSpacing(10);
    return layout;
}

std::pair<QPushButton*, QPushButton*> addDefaultDialogButtons(QDialog* dialog, QVBoxLayout* layout,
                                                              const QString& actionText, const QString& actionName)
{
    auto* buttons = new QVBoxLayout;
    auto* action = new QPushButton(actionText, dialog);
    action->setObjectName(actionName);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(action, 1);
    buttons->addWidget(close, 1);
    layout->addLayout(buttons);
    // The dialog owns both buttons, but neither is connected to anything here: the caller has to
    // connect "Закрыть" too.
    return {action, close};
}
