// Qt's own dialogs in Russian on a machine whose locale is not (the test
// runs under LANG=C.UTF-8 and LC_ALL=C.UTF-8): the locale is set as the
// program sets it, before the application object is made.

#include "app/startup.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <clocale>

namespace {

QByteArray machineLocale;

} // namespace

class TestDialogLocale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(machineLocale, QByteArray("C.UTF-8"));
        QVERIFY(loadQtTranslations());
    }

    // The date of a file in the file dialog's list, which Qt writes in the
    // system's locale: "17.12.2025 3:54", not "17 Dec 2025 03:54".
    void fileDialogListsRussianDates()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("снимок.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QDateTime modified(QDate(2025, 12, 17), QTime(3, 54));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();

        QFileDialog dialog(nullptr, QStringLiteral("Сохранить..."), dir.path(), QStringLiteral("PNG"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex date = model->index(file.fileName(), 3);
        QVERIFY(date.isValid());
        const QString russian = QLocale(QLocale::Russian, QLocale::Russia).toString(modified, QLocale::ShortFormat);
        QTRY_COMPARE(model->data(date).toString(), russian);
        QVERIFY2(!russian.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(russian));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата изменения"));
        dialog.close();
    }

    // Month and day names wherever Qt takes them from: the system locale and
    // the widgets' default one (a calendar's month button); numbers keep their point.
    void monthAndDayNamesAreRussian()
    {
        const QLocale system = QLocale::system();
        QCOMPARE(system.language(), QLocale::Russian);
        QCOMPARE(system.monthName(12, QLocale::LongFormat), QStringLiteral("декабря"));
        QCOMPARE(system.standaloneDayName(1, QLocale::LongFormat), QStringLiteral("понедельник"));
        QCOMPARE(system.decimalPoint(), QLatin1Char('.'));
        QCOMPARE(QByteArray(std::setlocale(LC_NUMERIC, nullptr)), QByteArray("C"));

        QCalendarWidget calendar;
        calendar.setSelectedDate(QDate(2025, 12, 17));
        calendar.show();
        QStringList buttons;
        for (const QToolButton* button : calendar.findChildren<QToolButton*>())
            buttons << button->text();
        QVERIFY2(buttons.contains(QStringLiteral("декабрь")), qPrintable(buttons.join(QLatin1Char('|'))));
    }
};

int main(int argc, char** argv)
{
    // As the program does it, before anything reads the system's locale
    // (the test's settings paths do).
    machineLocale = qgetenv("LC_ALL");
    setRussianLocale();
    brenvik::test::prepareEnvironment();
    QApplication app(argc, argv);
    TestDialogLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialoglocale.moc"
