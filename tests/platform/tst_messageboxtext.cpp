// The shared message box shows its text as plain text: a text from the
// service with markup (an image of a local file) is shown as it is.

#include "platform/messagebox.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

class TestMessageBoxText : public QObject
{
    Q_OBJECT

private slots:
    void textIsPlain()
    {
        const QString text = QStringLiteral("<img src=\"/dev/zero\"><b>Ошибка</b>");
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    format = box->textFormat();
                    shown = box->text();
                    box->accept();
                }
            }
        });
        poll.start(10);
        brenvik::platform::showWarning(nullptr, QStringLiteral("Вход"), text);
        poll.stop();
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, text);
    }
};

BRENVIK_TEST_MAIN(TestMessageBoxText)
#include "tst_messageboxtext.moc"
