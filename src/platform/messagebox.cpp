#include "platform/messagebox.h"

#include <QFileDialog>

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
    QMessageBox box(request.icon, request.title, request.text, request.buttons, parent);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton showWarning(QWidget* parent, const QString& title, const QString& text)
{
    return showMessageBox(parent, {QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton});
}

QMessageBox::StandardButton showInformation(QWidget* parent, const QString& title, const QString& text)
{
    return showMessageBox(parent, {QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton});
}

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    return showMessageBox(parent, {QMessageBox::Question, title, text, buttons, QMessageBox::NoButton});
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
