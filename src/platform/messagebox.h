#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace brenvik::platform {

// One routine shows every message box of the program.
struct MessageBoxRequest {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    // Optional looks: window flags set after construction, the box's style sheet,
    // and one extra button in the action role with its own style sheet.
    Qt::WindowFlags windowFlags{};
    QString styleSheet;
    QString actionButtonText;
    QString actionButtonStyleSheet;
    // Texts from outside stay plain.
    Qt::TextFormat textFormat = Qt::PlainText;
};

// Tests install a hook that records the request and answers without a modal loop.
using MessageBoxHook = std::function<QMessageBox::StandardButton(QWidget* parent, const MessageBoxRequest&)>;
void setMessageBoxHook(MessageBoxHook hook);

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request);
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton showInformation(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);

// The program's white warning box: frameless, one "OK" button, no parent;
// `owner` is disabled while it is open.
void showWarningBox(QWidget* owner, const QString& title, const QString& text);

// File and folder choosers go through the same kind of hook.
enum class FileDialogKind { OpenFile, SaveFile, Folder };
struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    QString caption;
    QString directory;
    QString filter;
};
using FileDialogHook = std::function<QString(QWidget* parent, const FileDialogRequest&)>;
void setFileDialogHook(FileDialogHook hook);
QString chooseFile(QWidget* parent, const FileDialogRequest& request);

} // namespace brenvik::platform
