#include "platform/messagebox.h"

#include <QFileDialog>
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
} // namespace

void setMessageBoxHook(MessageBoxHook hook) { boxHook() = std::move(hook); }
void setFileDialogHook(FileDialogHook hook) { fileHook() = std::move(hook); }

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request)
{
    if (boxHook())
        return boxHook()(parent, request);
    QMessageBox box(request.icon, request.title, QString(), request.buttons, parent);
    // Texts may come from outside: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    if (request.windowFlags)
        box.setWindowFlags(request.windowFlags);
    if (!request.styleSheet.isEmpty())
        box.setStyleSheet(request.styleSheet);
    if (!request.actionButtonText.isEmpty()) {
        QPushButton* button = box.addButton(request.actionButtonText, QMessageBox::ActionRole);
        button->setStyleSheet(request.actionButtonStyleSheet);
    }
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    const int result = box.exec();
    // An action-role button ends exec() with an opaque value.
    return box.clickedButton() && box.buttonRole(box.clickedButton()) == QMessageBox::ActionRole
               ? QMessageBox::Ok
               : static_cast<QMessageBox::StandardButton>(result);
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
