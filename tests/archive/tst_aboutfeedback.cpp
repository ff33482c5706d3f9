// The about box, the version history and the feedback report, through the
// archive panel and the service stand-in over real HTTP.

#include "service/apitrace.h"
#include "service/servicesession.h"
#include "service/webapi.h"
#include "archive/aboutdialog.h"
#include "archive/archivepanel.h"
#include "archive/feedbackdialog.h"
#include "archive/feedbackreport.h"
#include "platform/messagebox.h"
#include "standin/demooperations.h"
#include "support/standinfixture.h"
#include "support/testenvironment.h"
#include "storedprofileshost.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString FeedbackPath = QStringLiteral("/api/uploadWinClientFeedback");
const QString HistoryPath = QStringLiteral("/api/getWinClientHistory");
// The space, "@", "&", "=" and the Cyrillic letter make the encoded password differ from the typed
// one: it becomes "p%40ss%20w0rd%26%3D%D0%96". A plain word would look the same in both forms, and
// secretsNeverLeave would then not show that the encoded form is masked too.
const QString Password = QStringLiteral("p@ss w0rd&=Ж");


// Input for the report cases that does not depend on the machine. fixedHead spells out the text
// these values give, so the two change together.
FeedbackSystemInfo fixedInfo()
{
    FeedbackSystemInfo info;
    info.windowsVersion = 0;
    info.productVersion = QStringLiteral("12");
    info.cpu = QStringLiteral("x86_64");
    info.bitness = QStringLiteral("x64");
    info.localTimeSpec = 0;
    // Local offsets are 5 hours (18000 s) and the server's is 3 hours (10800 s), so a report that
    // mixes up local and server offsets does not match.
    info.localTimezoneOffset = 18000;
    info.localTimezoneOffset2 = 18000;
    info.serverTimezoneOffset = 10800;
    info.serverAddress = QStringLiteral("http://127.0.0.1:8080");
    info.login = QStringLiteral("operator");
    return info;
}

// The report up to its trace for fixedInfo().
QString fixedHead(const QString& userText)
{
    // Version and build are not part of FeedbackSystemInfo, so a new program version needs a
    // change here and in versionLineAndLogo. The operator's text goes in untrimmed and is followed
    // by three line breaks before "[TRACE]"; a text that ends in a line break of its own therefore
    // gives four.
    return QStringLiteral("[APP]\n"
                          "WinVersion=0 (12)\n"
                          "CPU=x86_64\n"
                          "Version=1.0.9\n"
                          "Build=1160\n"
                          "Bitness=x64\n"
                          "LocalTimeSpec=0\n"
                          "LocalTimezoneOffset=18000\n"
                          "LocalTimezoneOffset2=18000\n"
                          "ServerTimezoneOffset=10800\n"
                          "ServerAddress=http://127.0.0.1:8080\n"
                          "Login=operator\n"
                          "\n\n"
                          "[USERMESSAGE]\n")
        + userText
        + QStringLiteral("\n"
                         "\n\n"
                         "[TRACE]\n");
}

class Host : public StoredProfilesHost
{
public:
    QJsonArray currentCameras() const override { return StandinServer::demoCameras(); }
    void activateMainWindow() override {}
};

// Once a modal window that `match` accepts is up, runs `act` on it (inside
// its modal loop); the caller then starts the loop.
void onModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act)
{
    // The caller is about to block in a dialog's own event loop, so the work is left to a timer
    // that fires inside that loop. `act` mostly captures the caller's locals by reference, so the
    // awaited window has to come up before the caller returns.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, match, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // Any other modal window is left alone and looked at again 5 ms later. This lets a wait be
        // armed from within another modal dialog.
        if (!modal || !modal->isVisible() || !match(modal))
            return;
        // Stopped before `act` runs: `act` may open further dialogs, whose loops would fire this
        // timer again and run `act` a second time. The timer has no parent and is inside its own
        // signal here, hence the deferred delete.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// Picks the window by its class, so `act` gets a pointer that is never null.
template <typename T>
void onModal(std::function<void(T*)> act)
{
    onModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
            [act](QWidget* w) { act(qobject_cast<T*>(w)); });
}

// Finds a link by the exact rich text of its label, since the links share the target "#" and
// differ only in their words. Gives null if no label has that text.
QLabel* linkLabel(QWidget* dialog, const QString& text)
{
    const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
    for (QLabel* label : labels)
        if (label->text() == QStringLiteral("<a href=\"#\">%1</a>").arg(text))
            return label;
    return nullptr;
}

// Sets the machine-wide "AppServer" value. An empty string removes the key instead of storing an
// empty value, which is how cleanup() undoes a case that set it.
void writeInstallerAppServer(const QString& value)
{
    QSettings installer(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Brenvik"));
    if (value.isEmpty())
        installer.remove(QStringLiteral("AppServer"));
    else
        installer.setValue(QStringLiteral("AppServer"), value);
    // Writes the change out at once rather than at some later moment.
    installer.sync();
}

// The forms in which a secret could leave the machine.
QStringList leakForms(const QString& secret)
{
    // In order: as typed, percent-encoded, the same in lower case, and encoded twice. For the
    // letter "Ж" that is "Ж", "%D0%96", "%d0%96" and "%25D0%2596". A secret of plain lower-case
    // letters and digits gives the same string four times.
    return {secret, QString::fromLatin1(QUrl::toPercentEncoding(secret)),
            QString::fromLatin1(QUrl::toPercentEncoding(secret)).toLower(),
            QString::fromLatin1(QUrl::toPercentEncoding(QUrl::toPercentEncoding(secret)))};
}

// The expected list when the same box came up `n` times; empty for zero.
QStringList repeated(int n, const QString& text)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << text;
    return list;
}

} // namespace

class TestAboutFeedback : public QObject
{
    Q_OBJECT

private:
    brenvik::test::StandinFixture standin;
    std::shared_ptr<DemoOperations> demo;
    std::unique_ptr<Host> host;
    // Holds a pointer to the host, so it is declared after it and goes first, both in cleanup()
    // and when the test object is destroyed.
    std::unique_ptr<ArchivePanel> panel;
    // Every box text of the current case, in order. Cases compare the whole list, so an unexpected
    // extra box fails them too.
    QStringList boxTexts;

    QString lastReport() const
    {
        const QList<StandinServer::Request> requests = standin->requests(FeedbackPath);
        return requests.isEmpty() ? QString() : requests.constLast().field(QStringLiteral("message"));
    }

private slots:
    // The demo answers have to be installed before the login that uses them. The login uses
    // Password, because secretsNeverLeave later looks for that very string in what is sent.
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.lastError()));
        demo = DemoOperations::install(*standin.server());
        QVERIFY2(standin.login(QStringLiteral("operator"), Password), qPrintable(standin.lastError()));
        setDefaultServiceUrlForTesting(standin->selfUrl());
        // Answers each message box with OK without showing it; a real one would wait for a click.
        // The hook keeps `this`, so cleanupTestCase() takes it away before the object is gone.
        brenvik::platform::setMessageBoxHook([this](QWidget*, const brenvik::platform::MessageBoxRequest& r) {
            boxTexts.append(r.text);
            return QMessageBox::Ok;
        });
    }

    void cleanupTestCase()
    {
        brenvik::platform::setMessageBoxHook(nullptr);
        setDefaultServiceUrlForTesting(QString());
    }

    // The case is opened before the panel exists, so whatever the panel does while being built
    // counts as part of the case.
    void init()
    {
        standin.beginCase();
        host = std::make_unique<Host>();
        panel = std::make_unique<ArchivePanel>(host.get());
        standin->clearOverrides();
        boxTexts.clear();
    }

    // The order matters: the panel goes before the host it points to, and the dialogs waiting for
    // deletion are deleted before the fixture closes the case.
    void cleanup()
    {
        panel.reset();
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Result and text are kept now and checked on the last line. QVERIFY2 returns at once when
        // it fails, which would skip the resets below and carry this case's overrides into the
        // next one.
        const bool isolated = standin.endCase();
        const QString left = standin.lastError();
        writeInstallerAppServer(QString());
        setDefaultServiceUrlForTesting(standin->selfUrl());
        standin->clearOverrides();
        // The service's own answers again where a case put its own.
        demo = DemoOperations::install(*standin.server());
        QVERIFY2(isolated, qPrintable(left));
    }

    // With two trace lines the report is the head, the lines joined by line breaks, and one break
    // at the end. Without a trace it ends right after "[TRACE]" and its break. The operator's
    // leading spaces and trailing break stay in both.
    void reportFromFixedValues()
    {
        const QStringList trace{QStringLiteral("2026-12-16 10:00:00.000 - 17 - http://127.0.0.1:8080/api/getCameras"),
                                QStringLiteral("2026-12-16 10:00:00.120 - 17 - {\"Result\":true}")};
        const QString head = fixedHead(QStringLiteral("  Нет картинки\n"));
        QCOMPARE(buildFeedbackReport(fixedInfo(), QStringLiteral("  Нет картинки\n"), trace, {}),
                 head + trace.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QCOMPARE(buildFeedbackReport(fixedInfo(), QStringLiteral("  Нет картинки\n"), {}, {}), head);
    }

    void shortPasswordsMaskOnlyThemselves_data()
    {
        // "1" and "test" also turn up inside dates, versions and host names, where masking would
        // ruin the report. The long one has "/" and "+", which percent-encoding changes.
        QTest::addColumn<QString>("password");
        QTest::newRow("one digit") << "1";
        QTest::newRow("a word") << "test";
        QTest::newRow("long, with signs") << "Dl1nny-pa55/word+x";
    }
    // The head, the operator's text and the time stamps stay as they are;
    // the password goes where it stands as a token of its own.
    void shortPasswordsMaskOnlyThemselves()
    {
        QFETCH(QString, password);
        // Has "test" and "1" as words of their own, and still has to come through unmasked:
        // masking is for the trace, not for what the operator wrote.
        const QString user = QStringLiteral("test 1: после 10:01 нет картинки, Test11");
        const QString stamp = QStringLiteral("2026-12-16 10:01:11.100 - 17 - ");
        // Three places for the password: merely part of other words and numbers ("1.0.9", "test1",
        // "x.test"), alone between spaces, and as a quoted JSON value. The first line must not
        // change at all.
        const QStringList trace{stamp + QStringLiteral("http://127.0.0.1:8080/api/login 1.0.9 test1 x.test"),
                                stamp + QStringLiteral("retry with ") + password + QStringLiteral(" done"),
                                stamp + QStringLiteral("{\"Password\":\"") + password + QStringLiteral("\"}")};
        const QString report = buildFeedbackReport(fixedInfo(), user, trace, {password});
        QVERIFY2(report.startsWith(fixedHead(user)), qPrintable(report));
        // Cuts off the known head so that only the trace is left. value() gives an empty string
        // for a missing line, so a short trace fails a comparison instead of reading past the end.
        const QStringList lines = report.mid(fixedHead(user).size()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), trace.at(0));
        QCOMPARE(lines.value(1), stamp + QStringLiteral("retry with *** done"));
        // Looser than the line before: the stamp must be whole and the password must not follow a
        // quote, but how the masked value looks is left open.
        QVERIFY2(lines.value(2).startsWith(stamp) && !lines.value(2).contains(QLatin1String("\"") + password),
                 qPrintable(lines.value(2)));
    }

    // The offsets come from the clock given; the machine's own values.
    void systemInfoOfThisMachine()
    {
        // The expected 5 * 3600 = 18000 seconds holds only if the process runs in a time zone at
        // UTC+5 on this date. The spec 0 is the value of Qt::LocalTime.
        const QDateTime summer(QDate(2024, 7, 16), QTime(12, 0), Qt::LocalTime);
        const FeedbackSystemInfo info = FeedbackSystemInfo::current(summer);
        QCOMPARE(info.localTimeSpec, 0);
        QCOMPARE(info.localTimezoneOffset, 5 * 3600);
        QCOMPARE(info.localTimezoneOffset2, 5 * 3600);
        QCOMPARE(info.windowsVersion, 0);
        QCOMPARE(info.productVersion, QSysInfo::productVersion().toLower());
        QCOMPARE(info.cpu, QSysInfo::currentCpuArchitecture());
        QCOMPARE(info.bitness, QStringLiteral("x64"));
        QCOMPARE(info.login, QStringLiteral("operator"));
        QCOMPARE(info.serverAddress, baseUrl());
        QCOMPARE(info.serverTimezoneOffset, serverTimeOffset());
    }

    void secretsNeverLeave()
    {
        // What the writers put into the trace after a login: intercom
        // sessions, a stream URL, and careless lines quoting secrets.
        QList<int> intercoms;
        for (const QJsonValue& v : StandinServer::demoCameras())
            if (v.toObject().value(QStringLiteral("IsIntercom")).toInt() == 1)
                intercoms.append(v.toObject().value(QStringLiteral("CameraID")).toInt());
        // Without an intercom there would be no intercom password in the trace, and the checks
        // below would pass without proving anything.
        QVERIFY(!intercoms.isEmpty());
        const QJsonArray sessions = openIntercomAudioSessions(intercoms);
        QVERIFY(!sessions.isEmpty());
        for (const QJsonValue& v : sessions)
            apiLog(QStringLiteral("intercom %1").arg(
                QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))));
        QString error;
        const QString url = getTranslationURL(intercoms.first(), QDateTime(), QStringLiteral("flv"), false, 1, &error);
        // The URL has to carry its "auth=" part before it is logged, for the same reason.
        QVERIFY2(url.contains(QLatin1String("auth=")), qPrintable(error));
        apiLog(QStringLiteral("stream ") + url);
        apiLog(QStringLiteral("reconnecting with session ") + sessionId() + QStringLiteral(" after a drop"));
        apiLog(QStringLiteral("retry of a form with ") + QString::fromLatin1(QUrl::toPercentEncoding(Password)));
        apiLog(QStringLiteral("the operator typed ") + Password);

        auto dialog = std::make_unique<FeedbackDialog>();
        dialog->textField()->setPlainText(QStringLiteral("Домофон не отвечает"));
        QVERIFY(dialog->send());
        QCOMPARE(boxTexts, QStringList{FeedbackDialog::SentText});

        const QString message = lastReport();
        // The raw request body is kept beside the decoded field, because a secret may stand in one
        // of them in a form that the other does not show.
        const QByteArray body = standin->requests(FeedbackPath).constLast().body;
        // Three secrets in four forms make twelve strings, each looked for in the decoded message
        // and in the raw body.
        for (const QString& secret : {sessionId(), Password, DemoOperations::intercomPassword()}) {
            for (const QString& form : leakForms(secret)) {
                QVERIFY2(!message.contains(form, Qt::CaseInsensitive), qPrintable(form));
                QVERIFY2(!body.contains(form.toUtf8()), qPrintable(form));
            }
        }
        // The lines themselves are still there, masked.
        QVERIFY(message.contains(QStringLiteral("reconnecting with session *** after a drop")));
        QVERIFY(message.contains(QStringLiteral("the operator typed ***")));
        QVERIFY(message.contains(QStringLiteral("retry of a form with ***")));
        QVERIFY(message.contains(QStringLiteral("stream ")));
        QVERIFY(message.contains(QStringLiteral("intercom {")));
        QVERIFY(message.contains(QStringLiteral("/api/openintercomaudiosessions")));
        QVERIFY(message.contains(QStringLiteral("[USERMESSAGE]\nДомофон не отвечает\n")));
    }

    // A description of only spaces, tabs and line breaks counts as empty: one box, the dialog's
    // send() gives false, and no request goes out.
    void blankDescriptionIsRefused()
    {
        FeedbackDialog dialog;
        dialog.textField()->setPlainText(QStringLiteral("  \n\t \n"));
        QVERIFY(!dialog.send());
        QCOMPARE(boxTexts, QStringList{FeedbackDialog::EmptyText});
        QCOMPARE(standin->requestCount(FeedbackPath), 0);
    }

    // The panel's dialog: a refusal keeps it and its text, a success closes
    // and forgets it, so the next one starts empty.
    void dialogLifeThroughThePanel()
    {
        const QString text = QStringLiteral("  Камера 3 не показывает  ");
        // The body says "Result" true, so it is the 503 status alone that makes this a refusal.
        standin->failPath(FeedbackPath, 503, QJsonObject{{"Result", true}});
        onModal<FeedbackDialog>([&](FeedbackDialog* dialog) {
            dialog->textField()->setPlainText(text);
            // The click returns only after the answer has been dealt with, so the next line sees
            // the dialog as the failure left it. reject() then ends the modal loop and lets
            // feedbackLabelClicked() return.
            dialog->sendButton()->click();
            QVERIFY(dialog->isVisible());
            dialog->reject();
        });
        panel->feedbackLabelClicked(QStringLiteral("#"));
        QCOMPARE(boxTexts, QStringList{FeedbackDialog::FailedText});
        QVERIFY(panel->feedbackDialog());

        // A true "Result" missing: a refusal too.
        standin->clearOverrides();
        standin->setHandler(FeedbackPath, [](const StandinServer::Request&) {
            return StandinServer::Reply::json(QJsonObject{{"Result", false}});
        });
        onModal<FeedbackDialog>([&](FeedbackDialog* dialog) {
            QCOMPARE(dialog->textField()->toPlainText(), text);
            dialog->sendButton()->click();
            dialog->reject();
        });
        panel->feedbackLabelClicked(QStringLiteral("#"));
        standin->removeHandler(FeedbackPath);
        // setHandler() put its own answer in place of the demo's, so the demo's answers are
        // installed again after it is removed.
        demo = DemoOperations::install(*standin.server());

        // A dropped connection: the same.
        standin->dropPath(FeedbackPath);
        onModal<FeedbackDialog>([&](FeedbackDialog* dialog) {
            dialog->sendButton()->click();
            dialog->reject();
        });
        panel->feedbackLabelClicked(QStringLiteral("#"));
        // One box for each attempt: the 503, the false "Result" and the dropped connection.
        QCOMPARE(boxTexts, repeated(3, FeedbackDialog::FailedText));
        standin->clearOverrides();

        // Success: the dialog ends by itself and is deleted later.
        QPointer<FeedbackDialog> sent;
        // There is no reject() here on purpose: a dialog that did not close itself after sending
        // would keep the call below from returning.
        onModal<FeedbackDialog>([&](FeedbackDialog* dialog) {
            sent = dialog;
            QCOMPARE(dialog->textField()->toPlainText(), text);
            dialog->sendButton()->click();
        });
        panel->feedbackLabelClicked(QStringLiteral("#"));
        QCOMPARE(boxTexts.constLast(), FeedbackDialog::SentText);
        QVERIFY(!panel->feedbackDialog());
        // The panel drops its pointer at once, but the dialog is deleted by the event loop, so
        // this has to wait.
        QTRY_VERIFY(sent.isNull());
        // The two spaces before and after the text arrive as typed, followed by the report's own
        // three line breaks.
        QVERIFY(lastReport().contains(QStringLiteral("[USERMESSAGE]\n") + text + QStringLiteral("\n\n\n")));

        const int requests = standin->requestCount(FeedbackPath);
        onModal<FeedbackDialog>([&](FeedbackDialog* dialog) {
            QVERIFY(dialog->textField()->toPlainText().isEmpty());
            dialog->reject();
        });
        panel->feedbackLabelClicked(QStringLiteral("#"));
        // Closing the new, empty dialog without sending adds no request.
        QCOMPARE(standin->requestCount(FeedbackPath), requests);
    }

    // With the installer's "AppServer" the report goes there, not to the
    // default address.
    void reportThroughAppServer()
    {
        // The default address is pointed at a port where no service is expected, so a report that
        // arrives can only have come by way of "AppServer".
        setDefaultServiceUrlForTesting(QStringLiteral("http://127.0.0.1:1"));
        writeInstallerAppServer(standin.hostPort());
        FeedbackDialog dialog;
        dialog.textField()->setPlainText(QStringLiteral("Через AppServer"));
        const bool sent = dialog.send();
        setDefaultServiceUrlForTesting(standin->selfUrl());
        QVERIFY(sent);
        QVERIFY(lastReport().contains(QStringLiteral("Через AppServer")));
    }

    void versionLineAndLogo()
    {
        // The same version and build as in fixedHead.
        QCOMPARE(AboutDialog::versionLine(), QStringLiteral("Версия приложения: 1.0.9 (сборка 1160)"));

        // A folder without logo.png: the label shows the built-in picture through rich text, so it
        // has no pixmap of its own.
        QTemporaryDir empty;
        AboutDialog builtIn(empty.path());
        QCOMPARE(builtIn.windowTitle(), QStringLiteral("О программе"));
        QCOMPARE(builtIn.size(), QSize(300, 200));
        QCOMPARE(builtIn.versionLabel()->text(), AboutDialog::versionLine());
        QVERIFY(builtIn.logoLabel()->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(builtIn.logoLabel()->text().contains(QStringLiteral("<img src=\":/images/logo.png\">")));
        // Checked by itself, since the label's text would be the same if the resource were
        // missing.
        QVERIFY(!QImage(QStringLiteral(":/images/logo.png")).isNull());

        QTemporaryDir beside;
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(beside.filePath(QStringLiteral("logo.png"))));
        AboutDialog own(beside.path());
        // A logo.png in the given folder replaces the built-in one, is shown in its own 40 x 20
        // size, and leaves the label without text.
        QVERIFY(own.logoLabel()->pixmap(Qt::ReturnByValue).size() == QSize(40, 20));
        QVERIFY(own.logoLabel()->text().isEmpty());

        for (const QString& link : {QStringLiteral("История версий"), QStringLiteral("Сообщить о проблеме"),
                                    QStringLiteral("Выйти")}) {
            QLabel* label = linkLabel(&own, link);
            QVERIFY2(label, qPrintable(link));
            // With external links off, QLabel emits linkActivated instead of opening a browser;
            // helpButtonAndHistory relies on that signal.
            QVERIFY(!label->openExternalLinks());
            QCOMPARE(label->styleSheet(), QStringLiteral("QLabel {color: #2980b9;}"));
        }
    }

    // The help button opens the kept about box; its history link shows the
    // service's history without following links, and its feedback link the
    // feedback dialog.
    void helpButtonAndHistory()
    {
        QPushButton* help = nullptr;
        for (QPushButton* b : panel->findChildren<QPushButton*>())
            if (b->toolTip() == QStringLiteral("Помощь"))
                help = b;
        QVERIFY(help);

        QString html;
        bool followsLinks = true;
        bool sawFeedback = false;
        // The history window is recognised by the text browser in it, as its class is not known
        // here.
        const auto browserOpen = [](QWidget* w) { return w->findChild<QTextBrowser*>() != nullptr; };
        onModal<AboutDialog>([&](AboutDialog* about) {
            // The wait for the inner window is armed before the link is activated, since the emit
            // below does not return until that window has closed. The feedback link works the same
            // way, and about->reject() finally lets help->click() return.
            onModal(browserOpen, [&](QWidget* history) {
                auto* browser = history->findChild<QTextBrowser*>();
                html = browser->toPlainText();
                followsLinks = browser->openLinks();
                QCOMPARE(history->size(), QSize(300, 300));
                history->close();
            });
            emit linkLabel(about, QStringLiteral("История версий"))->linkActivated(QStringLiteral("#"));
            onModal<FeedbackDialog>([&](FeedbackDialog* feedback) {
                sawFeedback = true;
                feedback->reject();
            });
            emit linkLabel(about, QStringLiteral("Сообщить о проблеме"))->linkActivated(QStringLiteral("#"));
            about->reject();
        });
        help->click();
        QVERIFY(html.contains(QStringLiteral("Управление PTZ-камерами")));
        QVERIFY(!followsLinks);
        QVERIFY(sawFeedback);
        QCOMPARE(standin->requestCount(HistoryPath), 1);
        AboutDialog* kept = panel->aboutDialog();
        QVERIFY(kept);

        // A failed history: an empty browser. The same box opens again.
        standin->failPath(HistoryPath, 500, QJsonObject{{"History", "<b>ошибка</b>"}});
        // A value no browser would give, so that an empty result proves the history window did
        // open.
        html = QStringLiteral("unset");
        onModal<AboutDialog>([&](AboutDialog* about) {
            QCOMPARE(about, kept);
            onModal(browserOpen, [&](QWidget* history) {
                html = history->findChild<QTextBrowser*>()->toPlainText();
                history->close();
            });
            emit linkLabel(about, QStringLiteral("История версий"))->linkActivated(QStringLiteral("#"));
            about->reject();
        });
        help->click();
        QCOMPARE(html, QString());
    }
};

// The include after it brings in the moc code that a Q_OBJECT class defined in a .cpp file needs.
BRENVIK_TEST_MAIN(TestAboutFeedback)
#include "tst_aboutfeedback.moc"
