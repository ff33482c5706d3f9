// The shared message box and text input, as real modal windows offscreen.

#include "platform/messagebox.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Once a modal window is up, runs `act` on it inside its modal loop.
void onModal(std::function<void(QWidget*)> act)
{
    // The boxes block in a modal loop of their own, so callers arm this timer before they open
    // one. It keeps polling until a visible modal window turns up.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before act, which may process events itself and would otherwise be entered
        // again. deleteLater is needed because this lambda still runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Compares the whole caption and returns the first match, or null. Looking up "OK" and "Cancel"
// relies on standard buttons with untranslated captions.
QPushButton* buttonWithText(QWidget* box, const QString& text)
{
    for (QPushButton* b : box->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// The message box hook is process-wide, so each test that sets one clears it again before a real
// window is to appear. Real windows are driven by calling onModal first and the blocking function
// after it.
class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    // Every box bears a title that names something: one without a letter
    // (none, ".", blanks) takes the program's name, in the hook as on screen.
    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        const QString program = QCoreApplication::applicationName();
        QTest::newRow("none") << QString() << program;
        QTest::newRow("a dot") << QStringLiteral(".") << program;
        QTest::newRow("blanks and marks") << QStringLiteral(" - !") << program;
        QTest::newRow("named") << QStringLiteral("Ошибка") << QStringLiteral("Ошибка");
        // A title with letters passes through unchanged; its closing dot is not trimmed.
        QTest::newRow("named, with its mark") << QStringLiteral("Предупреждение.") << QStringLiteral("Предупреждение.");
    }

    void titles()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // With an empty program name the fallback rows would compare empty with empty and prove
        // nothing.
        QVERIFY(!QCoreApplication::applicationName().isEmpty());
        QString seen;
        brenvik::platform::setMessageBoxHook([&seen](QWidget*, const brenvik::platform::MessageBoxRequest& r) {
            seen = r.title;
            return QMessageBox::Ok;
        });
        brenvik::platform::showWarning(nullptr, title, QStringLiteral("Текст"));
        // Cleared before the comparison, because a failing QCOMPARE leaves the function at once
        // and the hook would go on answering later boxes with a reference to a dead local.
        brenvik::platform::setMessageBoxHook(nullptr);
        QCOMPARE(seen, shown);

        // On screen too.
        QString windowTitle;
        onModal([&windowTitle](QWidget* box) {
            windowTitle = box->windowTitle();
            // If the button is not found, closing the box still ends the modal loop, so the test
            // does not hang here.
            if (QPushButton* ok = buttonWithText(box, QStringLiteral("OK")))
                ok->click();
            else
                box->close();
        });
        brenvik::platform::showWarning(nullptr, title, QStringLiteral("Текст"));
        QCOMPARE(windowTitle, shown);
    }

    // Which of several action-role buttons ended the box; -1 for any other.
    void actionButtons_data()
    {
        // The single action button comes first in the count and the further ones follow. With "OK"
        // before "Да" and "Нет", a click on "Нет" gives 2; without the single one it gives 1. An
        // action button of either kind makes the box return Ok.
        QTest::addColumn<QString>("single");
        QTest::addColumn<QStringList>("more");
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("result");
        const QStringList yesNo{QStringLiteral("Да"), QStringLiteral("Нет")};
        QTest::newRow("first of two") << QString() << yesNo << QStringLiteral("Да") << 0 << int(QMessageBox::Ok);
        QTest::newRow("second of two") << QString() << yesNo << QStringLiteral("Нет") << 1 << int(QMessageBox::Ok);
        QTest::newRow("after the single one")
            << QStringLiteral("OK") << yesNo << QStringLiteral("Нет") << 2 << int(QMessageBox::Ok);
        QTest::newRow("the single one") << QStringLiteral("OK") << QStringList() << QStringLiteral("OK") << 0
                                        << int(QMessageBox::Ok);
        QTest::newRow("a standard button") << QString() << yesNo << QStringLiteral("Cancel") << -1
                                           << int(QMessageBox::Cancel);
    }

    void actionButtons()
    {
        QFETCH(QString, single);
        QFETCH(QStringList, more);
        QFETCH(QString, click);
        QFETCH(int, action);
        QFETCH(int, result);
        brenvik::platform::MessageBoxRequest request;
        request.icon = QMessageBox::Warning;
        request.text = QStringLiteral("Вы действительно хотите удалить профиль?");
        request.buttons = QMessageBox::Cancel;
        request.actionButtonText = single;
        request.actionButtons = more;
        request.actionButtonStyleSheet = QStringLiteral("QPushButton {padding: 5px;}");
        // Neither a valid index nor the -1 for other buttons, so a value that was not written
        // cannot pass.
        int clicked = -7;
        // The request holds a bare pointer to the local, which must live until the box has
        // returned.
        request.clickedAction = &clicked;
        QStringList shown;
        onModal([&](QWidget* box) {
            for (QPushButton* b : box->findChildren<QPushButton*>())
                shown << b->text();
            QPushButton* button = buttonWithText(box, click);
            QVERIFY(button);
            // The request's style sheet is expected on action buttons; the standard Cancel button
            // is left out of the comparison.
            if (button->text() != QStringLiteral("Cancel"))
                QCOMPARE(button->styleSheet(), request.actionButtonStyleSheet);
            button->click();
        });
        QCOMPARE(int(brenvik::platform::showMessageBox(nullptr, request)), result);
        QCOMPARE(clicked, action);
        // An empty single text adds no button. The fullest row has 1 + 2 + 1 = 4 buttons, the last
        // being Cancel.
        QCOMPARE(shown.size(), (single.isEmpty() ? 0 : 1) + more.size() + 1);
    }

    // A hook answers which button without a modal loop.
    void hookAnswersTheAction()
    {
        // The hook takes over the box's duty of writing through clickedAction. No single button is
        // set, so the position in actionButtons is the action number: "Нет" is 1.
        brenvik::platform::setMessageBoxHook([](QWidget*, const brenvik::platform::MessageBoxRequest& r) {
            *r.clickedAction = r.actionButtons.indexOf(QStringLiteral("Нет"));
            return QMessageBox::Ok;
        });
        brenvik::platform::MessageBoxRequest request;
        request.actionButtons = QStringList{QStringLiteral("Да"), QStringLiteral("Нет")};
        int clicked = -7;
        request.clickedAction = &clicked;
        brenvik::platform::showMessageBox(nullptr, request);
        brenvik::platform::setMessageBoxHook(nullptr);
        QCOMPARE(clicked, 1);
    }

    // The text argument works both ways: it fills the field at first and receives the new value
    // when the dialog is accepted.
    void textInput()
    {
        brenvik::platform::TextInputRequest request;
        request.label = QStringLiteral("Название профиля");
        QString label;
        onModal([&](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            QVERIFY(dialog);
            label = dialog->labelText();
            QCOMPARE(dialog->textValue(), QStringLiteral("Склад"));
            dialog->setTextValue(QStringLiteral("Склад Южный"));
            dialog->accept();
        });
        QString text = QStringLiteral("Склад");
        QVERIFY(brenvik::platform::askText(nullptr, request, &text));
        QCOMPARE(text, QStringLiteral("Склад Южный"));
        QCOMPARE(label, request.label);

        // The field is changed before the dialog is rejected, to show that a cancelled edit does
        // not reach the caller's string.
        onModal([](QWidget* w) {
            qobject_cast<QInputDialog*>(w)->setTextValue(QStringLiteral("другое"));
            qobject_cast<QInputDialog*>(w)->reject();
        });
        QVERIFY(!brenvik::platform::askText(nullptr, request, &text));
        QCOMPARE(text, QStringLiteral("Склад Южный"));
    }
};

BRENVIK_TEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
