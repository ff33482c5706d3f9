#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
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
    // Further buttons in the action role, in order after actionButtonText,
    // each with actionButtonStyleSheet.
    QStringList actionButtons;
    // When set, receives which action-role button ended the box: its place
    // among actionButtonText (when set) and actionButtons, 0 first; -1 when
    // the box ended otherwise. A hook answers through it too.
    int* clickedAction = nullptr;
};

// Tests install a hook that records the request and answers without a modal loop.
using MessageBoxHook = std::function<QMessageBox::StandardButton(QWidget* parent, const MessageBoxRequest&)>;
void setMessageBoxHook(MessageBoxHook hook);

// `title` when it names anything (has a letter), else the program's name.
QString namedTitle(const QString& title);
// Every box bears a named title (namedTitle), the hook's too.
QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& request);
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton showInformation(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);

// The request of the program's white warning box (frameless, white, the
// grey gradient buttons), without its buttons.
MessageBoxRequest whiteWarningRequest(const QString& title, const QString& text);
// The program's white warning box: frameless, one "OK" button, no parent;
// `owner` is disabled while it is open.
void showWarningBox(QWidget* owner, const QString& title, const QString& text);
// Asks for one line of text. False when cancelled; `text` holds the
// starting text and receives the answer.
struct TextInputRequest {
    QString title;
    QString label;
};
using TextInputHook = std::function<bool(QWidget* parent, const TextInputRequest&, QString* text)>;
void setTextInputHook(TextInputHook hook);
bool askText(QWidget* parent, const TextInputRequest& request, QString* text);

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
