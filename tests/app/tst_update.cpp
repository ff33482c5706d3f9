// The program update over https: the dialog downloads the stand-in's offer
// (a small program it serves) beside a temporary installation, the checks
// refuse what does not fit, and the installer swaps the file in.

#include "app/updatedialog.h"
#include "app/updateinstaller.h"
#include "platform/messagebox.h"
#include "platform/restart.h"
#include "service/servicesession.h"
#include "service/webapi.h"
#include "standin/demooperations.h"
#include "support/messagecapture.h"
#include "support/stallprobe.h"
#include "support/standinfixture.h"
#include "support/testcertificate.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QElapsedTimer>
#include <QtTest>

#include <functional>
#include <memory>

// Lets refusals_data keep a function in a test column. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(std::function<void(QJsonObject&)>)

namespace {

const QString PayloadPath = QStringLiteral(BRENVIK_UPDATE_PAYLOAD);
// Mode 0750 on Unix. For a file owned by the current user Qt reports the Owner and the User flags
// together, so both sets are needed for the comparison in cleanup to hold.
constexpr QFile::Permissions InstalledMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                             | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup;

// A file that cannot be opened and an empty file both give an empty array, so callers that need
// the bytes check the size.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private:
    // Holds the certificate and the key the server is started with. Members are destroyed in
    // reverse order, so this folder goes last, after the server.
    QTemporaryDir certificateDir_;
    StandinServerThread tls_;
    brenvik::test::CaseIsolation isolation_;
    std::shared_ptr<DemoOperations> offer_;
    std::unique_ptr<brenvik::test::TrustedCertificate> trusted_;
    // Replaced for each case; the temporary folder takes its files with it when it is destroyed.
    std::unique_ptr<QTemporaryDir> install_;
    QString program_;
    QByteArray oldBytes_;
    // Texts of the message boxes shown in the current case, filled by the hook set in
    // initTestCase.
    QStringList boxes_;

    StandinServer* server() const { return tls_.server(); }

    // The dialog's download of the offer; the messages it showed are in boxes_.
    bool runDialog(const QJsonObject& info)
    {
        UpdateDialog dialog(nullptr);
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.setUpdateInfo(info);
        // The click returns only when the download has ended, because an event loop runs inside
        // it. The result can therefore be read right after.
        dialog.updateButton()->click();
        // The dialog is expected to be accepted after a failed download too, so acceptance says
        // nothing of the outcome. A breach is only logged; the caller gets the download's own
        // result.
        if (accepted.count() != 1 || dialog.isVisible())
            qWarning() << "the dialog was not accepted";
        return dialog.isUpdateDownloaded();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(certificateDir_.isValid());
        brenvik::test::TestCertificate certificate;
        QVERIFY2(certificate.create(certificateDir_.path()), qPrintable(certificate.error));
        StandinServer::Options options;
        options.certificatePath = certificate.certificatePath;
        options.privateKeyPath = certificate.keyPath;
        QVERIFY2(tls_.start(options), qPrintable(tls_.errorString()));
        // Kept in a member so that it lasts beyond this function, for as long as the tests talk to
        // the server.
        trusted_ = std::make_unique<brenvik::test::TrustedCertificate>(certificate.certificatePath);
        setDefaultServiceUrlForTesting(server()->selfUrl());
        offer_ = DemoOperations::install(*server());
        // Answers Ok at once, so no box waits for a click, and keeps the text for the checks.
        brenvik::platform::setMessageBoxHook([this](QWidget*, const brenvik::platform::MessageBoxRequest& request) {
            boxes_ << request.text;
            return QMessageBox::Ok;
        });
    }

    void cleanupTestCase()
    {
        // The hook holds a pointer to this test object and must not outlive it.
        brenvik::platform::setMessageBoxHook(nullptr);
        setDefaultServiceUrlForTesting(QString());
    }

    // A fresh installation: P is the payload program with a few bytes more.
    void init()
    {
        install_ = std::make_unique<QTemporaryDir>();
        QVERIFY(install_->isValid());
        program_ = install_->filePath(QStringLiteral("brenvik"));
        // The added text is 16 bytes long, so the installed program differs from the offered one
        // in content and size, and a swap shows in a comparison. An unreadable payload would leave
        // just those 16 bytes, which the next check catches.
        oldBytes_ = readAll(PayloadPath) + "old installation";
        QVERIFY(oldBytes_.size() > 1000);
        QVERIFY(writeFile(program_, oldBytes_));
        // Set after writing, since a newly created file gets the default mode.
        QVERIFY(QFile::setPermissions(program_, InstalledMode));
        // Makes the update work on this copy; the download's name is built from this path.
        brenvik::platform::setProgramPath(program_);
        // refusals puts other files on offer, so the payload is set again for each case.
        offer_->setUpdateFile(PayloadPath);
        isolation_.begin();
        server()->clearRequests();
        boxes_.clear();
    }

    void cleanup()
    {
        QString left;
        const bool isolated = isolation_.end(&left, {server()});
        server()->clearOverrides();
        server()->removeHandler(QStringLiteral("/update/stall"));
        server()->removeHandler(QStringLiteral("/update/moved"));
        // The path is reset before the checks, which return on failure and would otherwise leave
        // it pointing into this case's folder.
        brenvik::platform::setProgramPath(QString());
        QVERIFY2(isolated, qPrintable(left));
        // Checked after each case, so neither a finished swap nor a refused or broken download may
        // change the program's mode.
        QCOMPARE(QFile(program_).permissions(), InstalledMode);
    }

    // The whole way: the offer of the update check is downloaded and
    // installed with P's mode; P.old keeps the old bytes and the new P runs.
    void offerInstallsAndRuns()
    {
        const QJsonObject info = checkClientUpdate();
        QVERIFY2(info.value(QStringLiteral("DownloadUrl")).toString().startsWith(server()->selfUrl()),
                 qPrintable(QJsonDocument(info).toJson()));
        // JSON numbers are doubles in Qt, so the file's size is converted for the comparison.
        QCOMPARE(info.value(QStringLiteral("FileSize")).toDouble(), double(QFileInfo(PayloadPath).size()));

        UpdateDialog dialog(nullptr);
        bool busyLooked = false;
        dialog.setUpdateInfo(info);
        // Fires in the event loop that runs inside the click, so it sees the dialog while the
        // download is under way. If no loop ran there, busyLooked would stay false and fail the
        // check below.
        QTimer::singleShot(0, &dialog, [&] {
            busyLooked = !dialog.updateButton()->isEnabled() && dialog.progressDialog()->isVisible();
        });
        dialog.updateButton()->click();
        QVERIFY(busyLooked);
        QVERIFY(dialog.updateButton()->isEnabled());
        QVERIFY(!dialog.progressDialog()->isVisible());
        QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join('\n')));
        QVERIFY(dialog.isUpdateDownloaded());
        // The download lies beside the program, so the installer can put it in place by renames
        // within one folder.
        QCOMPARE(dialog.downloadedFilePath(), program_ + QStringLiteral(".download"));
        QCOMPARE(server()->requestCount(DemoOperations::updatePath()), 1);
        // The head the download has always sent, in its order and nothing more.
        const StandinServer::Request request = server()->requests(DemoOperations::updatePath()).constFirst();
        QList<QByteArray> names;
        for (const auto& header : request.headers)
            names << header.first;
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(names, (QList<QByteArray>{"Host", "Connection", "Accept-Encoding", "Accept-Language", "User-Agent"}));
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/5.0"));

        // Has to exist before install runs, or the messages logged there would be missed.
        brenvik::test::MessageCapture capture;
        QVERIFY(UpdateInstaller::install(dialog.downloadedFilePath(), program_));
        // The first update has no P.old to remove.
        QVERIFY(brenvik::test::MessageCapture::text().contains(QStringLiteral("rename error: ") + program_ + ".old"));
        // After the swap the program's name carries the new bytes, ".old" the former ones, and the
        // download's name is gone because the file was moved.
        QCOMPARE(readAll(program_), readAll(PayloadPath));
        QCOMPARE(readAll(program_ + ".old"), oldBytes_);
        QVERIFY(!QFile::exists(dialog.downloadedFilePath()));

        QProcess run;
        // Running the result proves more than equal bytes: the downloaded file must also have
        // become executable.
        run.start(program_, QStringList());
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(run.readAllStandardOutput().trimmed(), QByteArray("brenvik update payload"));
    }

    // What is refused, with its message; P stays as it was.
    void refusals_data()
    {
        QTest::addColumn<std::function<void(QJsonObject&)>>("change");
        QTest::addColumn<QByteArray>("served");   // null: the payload
        QTest::addColumn<QString>("message");
        // How many requests for the offered file the server must have seen. It is 0 when the
        // address was refused or led elsewhere.
        QTest::addColumn<int>("downloads");

        QByteArray otherMachine = readAll(PayloadPath);
        // In an ELF header the machine type is the two-byte field at offset 18. Flipping one bit,
        // for instance 0x3E for x86-64 to 0x7E, names another machine and leaves the size as it
        // was, so only the machine check can refuse the file.
        otherMachine[18] = char(uchar(otherMachine.at(18)) ^ 0x40);
        const auto none = [](QJsonObject&) {};
        // The offer announces one byte more than is served. The message names the size received,
        // not the one announced.
        QTest::newRow("wrong size") << std::function<void(QJsonObject&)>([](QJsonObject& info) {
            info.insert("FileSize", info.value("FileSize").toDouble() + 1);
        }) << QByteArray()
                                    << QStringLiteral("Загруженный файл обновления имеет ошибочный размер %1\u00a0байт")
                                           .arg(QFileInfo(PayloadPath).size())
                                    << 1;
        // A missing size does not switch the check off: the file is fetched and then refused.
        QTest::newRow("no size") << std::function<void(QJsonObject&)>([](QJsonObject& info) { info.remove("FileSize"); })
                                 << QByteArray()
                                 << QStringLiteral("Загруженный файл обновления имеет ошибочный размер %1\u00a0байт")
                                        .arg(QFileInfo(PayloadPath).size())
                                 << 1;
        // The path has no handler. The request it causes is not counted, as downloads looks at the
        // offered path alone.
        QTest::newRow("404") << std::function<void(QJsonObject&)>([this](QJsonObject& info) {
            info.insert("DownloadUrl", server()->selfUrl() + "/update/missing");
        }) << QByteArray() << QStringLiteral("Не удалось загрузить обновление %1/update/missing: Адрес не найден на сервере (код ответа 404)")
                                  .arg(server()->selfUrl())
                             << 0;
        QTest::newRow("empty") << std::function<void(QJsonObject&)>(none) << QByteArray("")
                               << QStringLiteral("Загруженный файл обновления имеет ошибочный размер 0\u00a0байт") << 1;
        // Size and offer agree here, so the file gets past the size check and is refused for its
        // content.
        QTest::newRow("not ELF") << std::function<void(QJsonObject&)>(none) << QByteArray("#!/bin/sh\necho hello\n")
                                 << QStringLiteral("Загруженный файл обновления не подходит для этого компьютера") << 1;
        QTest::newRow("other machine") << std::function<void(QJsonObject&)>(none) << otherMachine
                                       << QStringLiteral("Загруженный файл обновления не подходит для этого компьютера")
                                       << 1;
        QTest::newRow("http") << std::function<void(QJsonObject&)>([](QJsonObject& info) {
            info.insert("DownloadUrl", info.value("DownloadUrl").toString().replace("https://", "http://"));
        }) << QByteArray() << QStringLiteral(": Неподдерживаемый адрес сервера") << 0;
        // The redirect leads to the real update on the same server, so following it would succeed.
        // The 0 shows that it is not followed.
        QTest::newRow("redirect") << std::function<void(QJsonObject&)>([this](QJsonObject& info) {
            info.insert("DownloadUrl", server()->selfUrl() + "/update/moved");
        }) << QByteArray() << QStringLiteral(": Сервер перенаправил запрос по неверному адресу") << 0;
    }

    void refusals()
    {
        QFETCH(std::function<void(QJsonObject&)>, change);
        QFETCH(QByteArray, served);
        QFETCH(QString, message);
        QFETCH(int, downloads);
        // Null, not empty, stands for "keep the payload", since one row serves a file of zero
        // bytes.
        if (!served.isNull()) {
            const QString path = install_->filePath(QStringLiteral("served"));
            QVERIFY(writeFile(path, served));
            offer_->setUpdateFile(path);
        }
        server()->setHandler(QStringLiteral("/update/moved"), [this](const StandinServer::Request&) {
            StandinServer::Reply reply = StandinServer::Reply::html(302, "moved");
            reply.headers.append({"Location", (server()->selfUrl() + DemoOperations::updatePath()).toUtf8()});
            return reply;
        });
        // Asked for after the served file is set, so the announced size is that of the file on
        // offer. The row's change is applied on top.
        QJsonObject info = checkClientUpdate();
        change(info);

        QVERIFY(!runDialog(info));
        QCOMPARE(boxes_.size(), 1);
        // Some rows give only the end of the message, because the address comes before it.
        QVERIFY2(boxes_.first().endsWith(message), qPrintable(boxes_.first()));
        QCOMPARE(server()->requestCount(DemoOperations::updatePath()), downloads);
        QCOMPARE(readAll(program_), oldBytes_);
        // The old program is set aside only during installation, so a refused download must not
        // leave a ".old".
        QVERIFY(!QFile::exists(program_ + ".old"));
        if (message.contains(QStringLiteral("не подходит")))
            QVERIFY(!QFile::exists(program_ + ".download"));
    }

    // A download that stalls, runs past its announced size or is cancelled
    // ends: its message (none when cancelled), no file left, P intact.
    void stallCapAndCancel_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // The 0.3 s are the 300 ms set as the inactivity timeout below.
        QTest::newRow("stall") << "stall" << QStringLiteral("сервер не отвечает 0.3\u00a0с");
        QTest::newRow("longer than announced") << "longer" << QStringLiteral("длиннее объявленного размера");
        QTest::newRow("cancel") << "cancel" << QString();
        QTest::newRow("closed progress window") << "close" << QString();
        QTest::newRow("a header flood") << "headers" << QStringLiteral("Заголовки ответа сервера слишком велики");
        QTest::newRow("a body that never ends, as fast as TCP") << "endless"
                                                                << QStringLiteral("длиннее объявленного размера");
    }
    void stallCapAndCancel()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QByteArray payload = readAll(PayloadPath);
        QJsonObject info = checkClientUpdate();
        if (kind == "longer") {
            // The server still sends the whole payload, ten bytes more than the offer now
            // announces.
            info.insert("FileSize", double(payload.size() - 10));
        } else if (kind == "headers" || kind == "endless") {
            // Both values are captured by copy, as the handler runs later, when the request
            // arrives.
            server()->setSocketHandler(QStringLiteral("/update/hostile"), [payload, kind](const StandinServer::Request&, QTcpSocket* socket) {
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
                if (kind == "headers") {
                    // Ten times the bound.
                    for (int i = 0; i < 2000; ++i)
                        head += "X-Pad-" + QByteArray::number(i) + ": " + QByteArray(60, 'x') + "\r\n";
                    // The 2000 lines add about 147 kB of headers. Length and body behind them are
                    // in order, so the headers alone must be the reason for the refusal.
                    socket->write(head + "Content-Length: " + QByteArray::number(payload.size()) + "\r\n\r\n" + payload);
                    return;
                }
                // The payload, then filler without end, no length announced.
                socket->write(head + "Connection: close\r\n\r\n" + payload);
                const QByteArray filler(256 * 1024, 'f');
                // Null on a plain connection; the code below then counts and watches the plain
                // socket only.
                auto* tls = qobject_cast<QSslSocket*>(socket);
                // Tops the queue up whenever some of it has left. A piece of 256 KiB is added
                // while less than 512 KiB waits, so about 768 KiB is the most that gathers here.
                // Writing without the bound would fill the memory of the test process itself and
                // spoil the peak measured below.
                auto feed = [socket, tls, filler] {
                    // What waits, plain or encrypted, is held to a few pieces.
                    while (socket->state() == QAbstractSocket::ConnectedState
                           && socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < 2 * filler.size())
                        socket->write(filler);
                };
                // The socket is also the context object, so the connection ends with it and feed
                // cannot run on a deleted socket.
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
                // Encrypted bytes leave later than the plain ones are taken in, so their signal
                // has to restart the feeding too.
                if (tls)
                    QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, feed);
                feed();
            });
            info.insert("DownloadUrl", server()->selfUrl() + "/update/hostile");
        } else {  // half the payload, then nothing on an open connection
            // The full length is announced but half the bytes are sent, and the connection stays
            // open. The client can only wait, which suits the stall as well as the two ways of
            // cancelling.
            server()->setSocketHandler(QStringLiteral("/update/stall"), [payload](const StandinServer::Request&, QTcpSocket* socket) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                              + QByteArray::number(payload.size()) + "\r\n\r\n" + payload.left(payload.size() / 2));
            });
            info.insert("DownloadUrl", server()->selfUrl() + "/update/stall");
        }
        UpdateDialog dialog(nullptr);
        // Only the stall may end by this timeout. The 60 s of the other kinds are over the 30 s
        // allowed below, so a case that ended by waiting would fail.
        dialog.setInactivityTimeout(kind == "stall" ? 300 : 60000);
        dialog.setUpdateInfo(info);
        if (kind == "cancel" || kind == "close") {
            // Fires inside the click's event loop, when the download has been waiting for some
            // time. Closing the window and pressing its button must have the same effect.
            QTimer::singleShot(300, &dialog, [&dialog, kind] {
                if (kind == "close")
                    dialog.progressDialog()->close();
                else
                    dialog.progressDialog()->findChild<QPushButton*>()->click();
            });
        }
        QElapsedTimer clock;
        clock.start();
        // Taken after the payload and the dialog exist, so the peak below counts what the download
        // adds.
        const qint64 baseKiB = brenvik::test::resetPeakResidentKiB();
        const brenvik::test::CpuProbe cpu;
        qint64 stallMs = 0;
        {
            const brenvik::test::StallProbe probe;
            dialog.updateButton()->click();
            stallMs = probe.longestMs();
        }
        const qint64 peakKiB = brenvik::test::peakResidentKiB() - baseKiB;
        qInfo("longest GUI stall %lld ms, peak %lld kB over the start, CPU %lld ms (GUI thread %lld ms)", stallMs,
              peakKiB, cpu.processCpuMs(), cpu.threadCpuMs());
        QVERIFY(clock.elapsed() < 30000);
        // The download, its header lines and its file writes are on a thread of their own.
        QVERIFY2(stallMs < 1000, qPrintable(QString::number(stallMs)));
        // The limit is 64 MiB above the start, plus freed memory the process still holds. An
        // endless body collected in memory instead of being cut off would run past it.
        QVERIFY2(peakKiB < 64 * 1024 + brenvik::test::heldFreedMemoryKiB(), qPrintable(QString::number(peakKiB)));
        QVERIFY(!dialog.isUpdateDownloaded());
        // Cancelling is the user's own choice, so it ends without a box.
        if (message.isEmpty()) {
            QVERIFY2(boxes_.isEmpty(), qPrintable(boxes_.join('|')));
        } else {
            QCOMPARE(boxes_.size(), 1);
            QVERIFY2(boxes_.first().contains(message), qPrintable(boxes_.first()));
        }
        QVERIFY(!QFile::exists(program_ + ".download"));
        QCOMPARE(readAll(program_), oldBytes_);
        server()->removeHandler(QStringLiteral("/update/stall"));
        server()->removeHandler(QStringLiteral("/update/hostile"));
    }

    void expectedSize_data()
    {
        QTest::addColumn<QJsonValue>("size");
        QTest::addColumn<qint64>("expected");
        // Undefined stands for a missing key; the test then leaves FileSize out.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << qint64(0);
        // Text is not converted, even when it holds digits.
        QTest::newRow("string") << QJsonValue("1234") << qint64(0);
        QTest::newRow("negative") << QJsonValue(-5) << qint64(0);
        QTest::newRow("number") << QJsonValue(1234) << qint64(1234);
        // 5e9 is above 4294967296, the range of 32 bits. Cut to 32 bits it would pass for
        // 705032704; the result has to be 0, like any other unusable size.
        QTest::newRow("past 32 bits") << QJsonValue(5e9) << qint64(0);
    }
    void expectedSize()
    {
        QFETCH(QJsonValue, size);
        QFETCH(qint64, expected);
        QJsonObject info;
        if (!size.isUndefined())
            info.insert(QStringLiteral("FileSize"), size);
        QCOMPARE(UpdateDialog::expectedSize(info), expected);
    }

    // A place the download cannot be written to: the message, P intact.
    void unwritableDownload()
    {
        // A folder under the download's name makes opening the file fail for any user, where
        // missing write permission would not stop root.
        QVERIFY(QDir().mkdir(program_ + ".download"));
        QVERIFY(!runDialog(checkClientUpdate()));
        // Comparing the whole list also proves that a single box was shown.
        QCOMPARE(boxes_, QStringList{QStringLiteral("Не удалось сохранить файл обновления \"%1.download\"").arg(program_)});
        QCOMPARE(readAll(program_), oldBytes_);
    }

    // The last rename failing moves P.old back: the installation keeps a program.
    void failedSwapRestoresTheProgram()
    {
        // An older ".old" is in the way at first. It has to go before the program can take that
        // name, so its bytes are lost even though the update fails.
        QVERIFY(writeFile(program_ + ".old", "older"));
        brenvik::test::MessageCapture capture;
        // The source does not exist, so the failure comes at the last rename, when the program has
        // already been moved to ".old".
        QVERIFY(!UpdateInstaller::install(install_->filePath(QStringLiteral("missing.download")), program_));
        QCOMPARE(readAll(program_), oldBytes_);
        // Gone because it was moved back to the program's name, not copied.
        QVERIFY(!QFile::exists(program_ + ".old"));
        QVERIFY(brenvik::test::MessageCapture::text().contains(
            QStringLiteral("rename error: %1 -> %2").arg(install_->filePath(QStringLiteral("missing.download")), program_)));
    }

    // A dialog destroyed while its download runs: the download ends as a
    // failure, nothing is written and nothing of the dialog is touched after.
    void destroyedWhileDownloading()
    {
        // QPointer turns null when the dialog is deleted, which is how the test knows below that
        // it really was.
        QPointer<UpdateDialog> dialog = new UpdateDialog(nullptr);
        QSignalSpy accepted(dialog.data(), &QDialog::accepted);
        dialog->setUpdateInfo(checkClientUpdate());
        // Deleted as the download's request reaches the server, before any answer.
        brenvik::test::actOnArrival(server(), DemoOperations::updatePath(), dialog, [&] { delete dialog.data(); });
        // Called directly and not through the button, so no click of a button that belongs to the
        // deleted dialog is still running when the dialog goes. After this call dialog is null.
        dialog->onUpdateButtonClicked();
        QVERIFY(!dialog);
        // The spy lives on after the dialog and keeps its count, so a late acceptance would show
        // here.
        QCOMPARE(accepted.count(), 0);
        QVERIFY(boxes_.isEmpty());
        QVERIFY(!QFile::exists(program_ + ".download"));
        QCOMPARE(readAll(program_), oldBytes_);
    }

    void onlyHttpsAddresses()
    {
        QVERIFY(UpdateInstaller::isSecureUrl(QStringLiteral("https://127.0.0.1:8443/update")));
        // The scheme is compared without regard to case.
        QVERIFY(UpdateInstaller::isSecureUrl(QStringLiteral("HTTPS://example.com/b")));
        // Besides other schemes, an https address without a host and an empty text are turned
        // down.
        for (const char* url : {"http://example.com/b", "file:///tmp/b", "https:///nohost", "", "ftp://example.com/b"})
            QVERIFY2(!UpdateInstaller::isSecureUrl(QString::fromLatin1(url)), url);
    }
};

BRENVIK_TEST_MAIN(TestUpdate)
#include "tst_update.moc"
