#include "platform/messagebox.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace brenvik::platform {

namespace {
MessageBoxHook& boxHook()
{
    static MessageBoxHook hook;
    return hook;
}
FileDialogHook& fileHook()
{
    static FileDialogHook hook;
    return hook;
}
TextInputHook& textHook()
{
    static TextInputHook hook;
    return hook;
}
} // namespace

void setMessageBoxHook(MessageBoxHook hook) { boxHook() = std::move(hook); }
void setTextInputHook(TextInputHook hook) { textHook() = std::move(hook); }
void setFileDialogHook(FileDialogHook hook) { fileHook() = std::move(hook); }

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request)
{
    if (request.clickedAction)
        *request.clickedAction = -1;
    if (boxHook())
        return boxHook()(parent, request);
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    if (request.windowFlags)
        box.setWindowFlags(request.windowFlags);
    if (!request.styleSheet.isEmpty())
        box.setStyleSheet(request.styleSheet);
    QStringList actions = request.actionButtons;
    if (!request.actionButtonText.isEmpty())
        actions.prepend(request.actionButtonText);
    QList<QAbstractButton*> actionButtons;
    for (const QString& text : qAsConst(actions)) {
        QPushButton* button = box.addButton(text, QMessageBox::ActionRole);
        button->setStyleSheet(request.actionButtonStyleSheet);
        actionButtons.append(button);
    }
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    const int result = box.exec();
    const int action = actionButtons.indexOf(box.clickedButton());
    if (request.clickedAction)
        *request.clickedAction = action;
    // An action-role button ends exec() with an opaque value.
    return action >= 0 ? QMessageBox::Ok : static_cast<QMessageBox::StandardButton>(result);
}

namespace {
MessageBoxRequest plainRequest(QMessageBox::Icon icon, const QString& title, const QString& text,
                               QMessageBox::StandardButtons buttons)
{
    MessageBoxRequest request;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return request;
}
} // namespace

QMessageBox::StandardButton showWarning(QWidget* parent, const QString& title, const QString& text)
{
    return showMessageBox(parent, plainRequest(QMessageBox::Warning, title, text, QMessageBox::Ok));
}

QMessageBox::StandardButton showInformation(QWidget* parent, const QString& title, const QString& text)
{
    return showMessageBox(parent, plainRequest(QMessageBox::Information, title, text, QMessageBox::Ok));
}

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    return showMessageBox(parent, plainRequest(QMessageBox::Question, title, text, buttons));
}

bool askText(QWidget* parent, const TextInputRequest& request, QString* text)
{
    if (textHook())
        return textHook()(parent, request, text);
    bool accepted = false;
    const QString answer =
        QInputDialog::getText(parent, request.title, request.label, QLineEdit::Normal, *text, &accepted);
    if (accepted)
        *text = answer;
    return accepted;
}

QString chooseFile(QWidget* parent, const FileDialogRequest& request)
{
    if (fileHook())
        return fileHook()(parent, request);
    switch (request.kind) {
    case FileDialogKind::OpenFile:
        return QFileDialog::getOpenFileName(parent, request.caption, request.directory, request.filter);
    case FileDialogKind::SaveFile:
        return QFileDialog::getSaveFileName(parent, request.caption, request.directory, request.filter);
    case FileDialogKind::Folder:
        return QFileDialog::getExistingDirectory(parent, request.caption, request.directory);
    }
    return QString();
}

} // namespace brenvik::platform
