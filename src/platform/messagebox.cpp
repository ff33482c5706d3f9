/*
 * Puts message boxes, text prompts and file dialogs behind functions that a hook can answer
 * instead of the user. The convenience functions fill a MessageBoxRequest and pass it to
 * showMessageBox(), which settles the title, consults the hook and otherwise builds and runs a
 * QMessageBox. askText() and chooseFile() consult their own hooks in the same way before they open
 * a Qt dialog.
 */
#include "platform/messagebox.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>
#include <QInputDialog>
#include <QPushButton>

namespace brenvik::platform {

namespace {
// The hooks live in function-local statics, created on first use, so setting one does not depend
// on the order of static initialisation. An empty hook brings the real dialogs back.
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

// A title needs at least one letter to count: "3" or "." gives way to the application name, and a
// name without letters to the fixed one.
QString namedTitle(const QString& title)
{
    for (const QChar c : title)
        if (c.isLetter())
            return title;
    // A box is never titled "." or nothing: it bears the program's name.
    const QString program = QCoreApplication::applicationName();
    for (const QChar c : program)
        if (c.isLetter())
            return program;
    return QStringLiteral("Бренвик");
}

QMessageBox::StandardButton showMessageBox(QWidget* parent, const MessageBoxRequest& asked)
{
    // Works on a copy, so the caller's request keeps its own title. clickedAction is a pointer,
    // though, and still writes to the caller's variable.
    MessageBoxRequest request = asked;
    request.title = namedTitle(asked.title);
    // Set before the hook runs, so a hook that ignores it reports no action button.
    if (request.clickedAction)
        *request.clickedAction = -1;
    if (boxHook())
        return boxHook()(parent, request);
    // The format first: an outside text is never read as markup, not even once.
    QMessageBox box(request.icon, request.title, QString(), request.buttons, parent);
    box.setTextFormat(request.textFormat);
    box.setText(request.text);
    if (request.windowFlags)
        box.setWindowFlags(request.windowFlags);
    if (!request.styleSheet.isEmpty())
        box.setStyleSheet(request.styleSheet);
    // The single button text goes first and takes index 0. With "OK" there and "Retry" in
    // actionButtons, a click on "Retry" reports 1.
    QStringList actions = request.actionButtons;
    if (!request.actionButtonText.isEmpty())
        actions.prepend(request.actionButtonText);
    QList<QAbstractButton*> actionButtons;
    for (const QString& text : qAsConst(actions)) {
        QPushButton* button = box.addButton(text, QMessageBox::ActionRole);
        button->setStyleSheet(request.actionButtonStyleSheet);
        actionButtons.append(button);
    }
    // Without a choice here, Qt picks the default button itself.
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    const int result = box.exec();
    // The index follows the order in which the buttons were added; a standard button is not in the
    // list and gives -1.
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

// Asks for no standard button, because the button style is applied to action buttons only. The
// caller therefore has to add at least one action text, as showWarningBox() does; otherwise Qt
// supplies its own OK button.
MessageBoxRequest whiteWarningRequest(const QString& title, const QString& text)
{
    MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::NoButton;
    // setWindowFlags() replaces all flags, so Qt::Dialog has to be named again beside the
    // frameless hint.
    request.windowFlags = Qt::Dialog | Qt::FramelessWindowHint;
    request.styleSheet = QStringLiteral("QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}");
    request.actionButtonStyleSheet = QStringLiteral(
        "QPushButton{padding: 5px;"
        "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1.0 #cfcfcf);"
        "border-top-left-radius: 4px;border-bottom-left-radius: 4px;"
        "border-top-right-radius: 4px;border-bottom-right-radius: 4px;"
        "border: 1px solid #8c8c8c;}QPushButton:hover{border: 1px solid #000000;}");
    return request;
}

void showWarningBox(QWidget* owner, const QString& title, const QString& text)
{
    // The box runs a nested event loop in which the owner may be deleted; the QPointer then turns
    // null and the re-enabling is skipped.
    QPointer<QWidget> guard(owner);
    if (owner)
        owner->setEnabled(false);
    MessageBoxRequest request = whiteWarningRequest(title, text);
    request.actionButtonText = QStringLiteral("OK");
    // No parent: the box is a window of its own, as the owner is disabled meanwhile.
    showMessageBox(nullptr, request);
    if (guard)
        guard->setEnabled(true);
}

// `text` must not be null: it supplies the initial content and receives the answer. With the real
// dialog, cancelling leaves it unchanged.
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

// An empty string means the user cancelled.
QString chooseFile(QWidget* parent, const FileDialogRequest& request)
{
    if (fileHook())
        return fileHook()(parent, request);
    switch (request.kind) {
    case FileDialogKind::OpenFile:
        return QFileDialog::getOpenFileName(parent, request.caption, request.directory, request.filter);
    case FileDialogKind::SaveFile:
        return QFileDialog::getSaveFileName(parent, request.caption, request.directory, request.filter);
    // Folders are chosen without the request's filter, which applies to files only.
    case FileDialogKind::Folder:
        return QFileDialog::getExistingDirectory(parent, request.caption, request.directory);
    }
    // Reached only by a kind outside the three cases, and answers like a cancelled dialog.
    return QString();
}

} // namespace brenvik::platform
