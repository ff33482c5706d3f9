/*
 * Turns ticked rows into camera ids, the ids into service sessions, and each session into one
 * sender thread. Microphone blocks are converted once and reach the senders through the audioData
 * signal, while each file sender gets the whole file and paces itself. Both modes keep their
 * sessions in sessions_, so each start disables the other mode's button. A stop asks the senders
 * to end, waits for them, and then closes the sessions. The recorder shares the audio input and
 * converter with the microphone mode, and an open recordFile_ marks the input as the recorder's.
 */
#include "playaudiodialog.h"

#include "audiocapture.h"
#include "microphonelevel.h"
#include "microphonesocket.h"
#include "service/namecuts.h"
#include "service/outsidetext.h"
#include "mulawencoder.h"
#include "playaudiothread.h"
#include "platform/audiosource.h"
#include "platform/messagebox.h"
#include "service/apitrace.h"
#include "service/secretmask.h"
#include "service/webapi.h"
#include "transport/threadnames.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Shared by all dialogs. Each stop reads it once to build its deadline, so a change applies from
// the next stop on, not to one already waiting.
std::atomic<int> stopWaitMs{5000};

const QString ErrorTitle = QStringLiteral("Ошибка!");

// What an item of the list puts beside its check box and text: their gaps.
constexpr int ItemTextMargin = 12;

// A sender that outlived the stop's deadline: no longer the dialog's, it
// deletes itself once it has ended.
void releaseWhenFinished(QThread* thread)
{
    // The connection comes before the isFinished() test: a thread that ends between the two is
    // then caught by one or the other. In the reverse order such a thread would never be deleted.
    // If both fire, the second deleteLater() does no harm.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

} // namespace

void PlayAudioDialog::setStopWaitMs(int ms)
{
    stopWaitMs.store(ms);
}

PlayAudioDialog::PlayAudioDialog() : QDialog(nullptr)
{
    setFixedSize(500, 500);
    setWindowTitle(QStringLiteral("Воспроизвести звук"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Выберите домофоны для воспроизведения аудио."), this));

    selectAll_ = new QCheckBox(QStringLiteral("Выделить все"), this);
    connect(selectAll_, &QCheckBox::stateChanged, this, &PlayAudioDialog::onSelectAll);
    layout->addWidget(selectAll_);

    // This list has the one non-zero stretch in the column, so spare height goes to it.
    intercomList_ = new QListWidget(this);
    layout->addWidget(intercomList_, 132);

    auto* fileRow = new QHBoxLayout();
    filePath_ = new QLineEdit(this);
    fileRow->addWidget(filePath_);
    auto* browse = new QPushButton(QStringLiteral("Файл..."), this);
    browse->setToolTip(QStringLiteral("Выбрать файл"));
    connect(browse, &QPushButton::clicked, this, &PlayAudioDialog::onBrowseButtonClicked);
    fileRow->addWidget(browse);
    layout->addLayout(fileRow);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    microphoneButton_ = new QPushButton(QStringLiteral("Микрофон"), this);
    playButton_ = new QPushButton(QStringLiteral("Воспроизвести"), this);
    stopButton_ = new QPushButton(QStringLiteral("Остановить"), this);
    connect(microphoneButton_, &QPushButton::clicked, this, &PlayAudioDialog::onButtonMicrophoneClicked);
    connect(playButton_, &QPushButton::clicked, this, &PlayAudioDialog::onButtonPlayAudioClicked);
    connect(stopButton_, &QPushButton::clicked, this, &PlayAudioDialog::onButtonStopAudioClicked);
    // Nothing plays yet. From here on the file playback's start and stop switch this button
    // opposite to the other two.
    stopButton_->setEnabled(false);
    buttons->addWidget(microphoneButton_);
    buttons->addWidget(playButton_);
    buttons->addWidget(stopButton_);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* indicators = new QHBoxLayout();
    playingLabel_ = new QLabel(this);
    playingLabel_->setFixedSize(70, 20);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(20);
    font.setWeight(75);
    playingLabel_->setFont(font);
    indicators->addWidget(playingLabel_, 132);
    levelMeter_ = new MicrophoneLevel(this);
    levelMeter_->setFixedSize(150, 20);
    // Hidden until a microphone thread starts; from then on the meter and playingLabel_ take turns
    // through the threads' started and finished signals.
    levelMeter_->hide();
    indicators->addWidget(levelMeter_, 0);
    layout->addLayout(indicators);

    // Wired, but in no layout and never shown: nothing offers recording.
    recordButton_ = new QPushButton(QStringLiteral("Записать"));
    connect(recordButton_, &QPushButton::clicked, this, &PlayAudioDialog::onButtonRecordAudioClicked);

    // captureFormat_ is filled nowhere else in this class; startInput() passes it to each start of
    // the device.
    audioInput_ = createAudioInput(this, &captureFormat_);
    qDebug() << "PlayAudioDialog: input volume" << audioInput_->volume();
}

PlayAudioDialog::~PlayAudioDialog()
{
    // Both stops run whatever the mode: the idle one has an empty sender list, so it has nothing
    // to wait for, and closeSessions() does nothing once the sessions are cleared.
    stopFilePlayback();
    stopMicrophoneStreaming();
    // stopMicrophoneStreaming() leaves the input running while a recording is open, so the
    // recorder needs its own stop to end the capture and close the file.
    if (recordFile_.isOpen())
        stopRecorder();
    // Created without a parent and never put in a layout, so no widget deletes it.
    delete recordButton_;
}

// Row i of the list and entry i of intercoms_ must describe the same camera, because
// collectTargets() looks records up by row. With cameras A (not an intercom), B and C, rows 0 and
// 1 are B and C, and ticking row 1 finds C. Sorting the list or removing a row alone would send
// sound to the wrong intercom. A second call adds to both rather than replacing them.
void PlayAudioDialog::listIntercoms(const QJsonArray& cameras)
{
    QStringList names;
    for (const QJsonValue& value : cameras) {
        const QJsonObject camera = value.toObject();
        // Logged ahead of the filter, so cameras that are not intercoms appear in the trace too.
        qDebug().noquote() << loggedText(maskJson(camera));
        // A missing value, a boolean or a string falls back to 0 and the camera is skipped; the
        // number 1 alone counts.
        if (camera.value(QStringLiteral("IsIntercom")).toInt(0) != 1)
            continue;
        intercoms_.append(camera);
        names << camera.value(QStringLiteral("Name")).toString();
    }
    // Cut within the list's room beside the check box, each keeping what
    // tells it from the others (the dialog's size is fixed).
    layout()->activate();
    // The layout is activated first because the dialog has not been shown yet and the list would
    // still report a provisional width. A contents width of 470 with a 13 pixel indicator, for
    // example, leaves 470 - 13 - 12 = 445 pixels for the text.
    const int room = intercomList_->contentsRect().width()
                     - intercomList_->style()->pixelMetric(QStyle::PM_IndicatorWidth) - ItemTextMargin;
    for (const QString& text : namecuts::shownLines(names, intercomList_->fontMetrics(), room)) {
        auto* item = new QListWidgetItem(text);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        intercomList_->addItem(item);
    }
}

int PlayAudioDialog::execForCameras(const QJsonArray& cameras)
{
    listIntercoms(cameras);
    return exec();
}

void PlayAudioDialog::onSelectAll(int state)
{
    // The check box state is handed on as it is: 0 unticks a row, 2 ticks it. The link goes one
    // way, so ticking rows by hand does not change the "select all" box.
    for (int i = 0; i < intercomList_->count(); ++i)
        intercomList_->item(i)->setData(Qt::CheckStateRole, state);
}

void PlayAudioDialog::onBrowseButtonClicked()
{
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::OpenFile;
    request.caption = QStringLiteral("Выброр файла");
    filePath_->setText(brenvik::platform::chooseFile(this, request));
}

void PlayAudioDialog::showMessageBox(QWidget* parent, const QString& title, const QString& text)
{
    brenvik::platform::showWarningBox(parent, title, text);
}

QList<int> PlayAudioDialog::collectTargets(bool traceRecords)
{
    QList<int> ids;
    for (int i = 0; i < intercomList_->count(); ++i) {
        // Any state other than unchecked counts as ticked.
        if (intercomList_->item(i)->data(Qt::CheckStateRole).toInt() == 0)
            continue;
        const QJsonObject camera = intercoms_.at(i).toObject();
        if (traceRecords)
            qDebug().noquote() << loggedText(maskJson(camera));
        ids.append(camera.value(QStringLiteral("CameraID")).toInt(0));
    }
    // The message is shown here, so both callers just return false on an empty list.
    if (ids.isEmpty())
        showMessageBox(this, ErrorTitle, QStringLiteral("Необходимо выбрать хотя бы один домофон."));
    return ids;
}

QIODevice* PlayAudioDialog::startInput()
{
    // Ending an earlier start first means inputDevice_ always belongs to the latest one. The
    // readyRead connection goes with it, so each caller connects its own slot after a successful
    // start.
    stopInput();
    inputDevice_ = audioInput_->start(captureFormat_);
    // A device may be returned although the input reports an error, so both are checked. On
    // failure inputDevice_ is null again, which the read slots and stopInput() rely on.
    if (!inputDevice_ || audioInput_->error() != QAudio::NoError) {
        audioInput_->stop();
        inputDevice_ = nullptr;
        return nullptr;
    }
    // Set up from the format the input reports once started, not from the requested
    // captureFormat_, since the blocks arrive in the former.
    converter_.reset(audioInput_->format());
    return inputDevice_;
}

void PlayAudioDialog::stopInput()
{
    if (inputDevice_) {
        // Disconnected before the close, so closing cannot call back into a read slot. The device
        // is not deleted here; the dialog just drops its pointer.
        inputDevice_->disconnect(this);
        inputDevice_->close();
        inputDevice_ = nullptr;
    }
    audioInput_->stop();
}

// The senders are connected before the input starts, so the first captured block already reaches
// them. Each failure shows its own message and returns false. The microphone must be off when this
// is called: sessions_ is overwritten, and sessions still held there would never be closed.
bool PlayAudioDialog::startMicrophoneStreaming()
{
    const QList<int> ids = collectTargets(false);
    if (ids.isEmpty())
        return false;
    sessions_ = openIntercomAudioSessions(ids);
    if (sessions_.isEmpty()) {
        showMessageBox(this, ErrorTitle, QStringLiteral("Данные для связи не получены."));
        return false;
    }
    for (const QJsonValue& record : sessions_) {
        auto* socket = new MicrophoneSocket(record.toObject());
        // No parent: a sender that outlives the dialog's wait must not be
        // destroyed with the dialog.
        auto* thread = new QThread();
        thread->setObjectName(QLatin1String(transport::threadname::IntercomSender));
        // The thread signals are emitted from the new thread while the widgets live in the
        // dialog's, so Qt queues these calls and the widgets are touched on the dialog's thread
        // alone.
        connect(thread, &QThread::finished, levelMeter_, qOverload<>(&QWidget::update));
        connect(thread, &QThread::started, levelMeter_, &QWidget::show);
        connect(thread, &QThread::finished, levelMeter_, &QWidget::hide);
        connect(thread, &QThread::started, playingLabel_, &QWidget::hide);
        connect(thread, &QThread::finished, playingLabel_, &QWidget::show);
        connect(socket, &MicrophoneSocket::error, this, &PlayAudioDialog::onError);
        // One signal feeds all the sockets, so every intercom gets the same converted block.
        connect(this, &PlayAudioDialog::audioData, socket, &MicrophoneSocket::processReadData);
        socket->moveToOwnThread(thread);
        thread->start(QThread::InheritPriority);
        microphoneThreads_.append({thread, socket});
    }
    if (!startInput()) {
        apiLog(QStringLiteral("PlayAudioDialog, audio input start error: %1").arg(int(audioInput_->error())));
        // Senders already run and sessions are open by now, so a failed input has to undo both,
        // before the message is shown.
        stopMicrophoneStreaming();
        showMessageBox(this, ErrorTitle, QStringLiteral("Не удалось инициализировать устройство записи."));
        return false;
    }
    connect(inputDevice_, &QIODevice::readyRead, this, &PlayAudioDialog::processReadData);
    return true;
}

void PlayAudioDialog::onButtonMicrophoneClicked()
{
    microphoneButton_->setEnabled(false);
    playButton_->setEnabled(false);
    // An empty sender list means the microphone is off, which makes this button a toggle. The
    // trial start comes before any session is opened, so an unusable device is reported without a
    // request to the service.
    if (microphoneThreads_.isEmpty()) {
        // A test start of the device first.
        if (!startInput()) {
            microphoneButton_->setEnabled(true);
            playButton_->setEnabled(true);
            apiLog(QStringLiteral("PlayAudioDialog, audio input start error: %1").arg(int(audioInput_->error())));
            showMessageBox(this, ErrorTitle, QStringLiteral("Не удалось инициализировать устройство записи."));
            stopInput();
            return;
        }
        stopInput();
        if (!startMicrophoneStreaming()) {
            microphoneButton_->setEnabled(true);
            playButton_->setEnabled(true);
            return;
        }
        // The play button stays disabled while the microphone is on; this same button switches it
        // off and enables playing again.
        microphoneButton_->setEnabled(true);
        microphoneButton_->setText(QStringLiteral("Откл. микрофон"));
        return;
    }
    stopMicrophoneStreaming();
    microphoneButton_->setEnabled(true);
    microphoneButton_->setText(QStringLiteral("Микрофон"));
    playButton_->setEnabled(true);
}

void PlayAudioDialog::stopMicrophoneStreaming()
{
    // With recordFile_ open the input is serving the recorder, and stopping it here would cut the
    // recording short.
    if (!recordFile_.isOpen())
        stopInput();
    // Every sender is asked first, then all are waited for on one deadline.
    for (const MicrophoneSender& sender : qAsConst(microphoneThreads_)) {
        // Both directions are cut: no further errors from the socket to the dialog, no further
        // blocks from the dialog to the socket.
        sender.socket->disconnect(this);
        disconnect(this, &PlayAudioDialog::audioData, sender.socket, nullptr);
        sender.socket->requestStop();
        sender.thread->quit();
    }
    // The deadline is shared, so the stop does not grow with the number of senders. With 5000 ms,
    // if the first takes 4000, the rest have 1000 left together. A thread that has already ended
    // still counts as finished after the deadline.
    const QDeadlineTimer deadline(stopWaitMs.load());
    for (const MicrophoneSender& sender : qAsConst(microphoneThreads_)) {
        if (sender.thread->wait(deadline)) {
            // Destroying a QThread that is still running aborts the program, so a thread is
            // deleted here only after its wait succeeded.
            delete sender.thread;
            continue;
        }
        qDebug() << "PlayAudioDialog: a microphone sender is still running; it ends on its own";
        // A late finish must not hide the meter of a newer session, so the widget connections are
        // cut and their effect is applied by hand right away.
        sender.thread->disconnect(levelMeter_);
        sender.thread->disconnect(playingLabel_);
        levelMeter_->hide();
        playingLabel_->show();
        releaseWhenFinished(sender.thread);
    }
    microphoneThreads_.clear();
    // Comes after the wait, so senders that ended in time are done with their sessions before
    // these are closed.
    closeSessions();
}

void PlayAudioDialog::closeSessions()
{
    if (!sessions_.isEmpty()) {
        QList<int> ids;
        for (const QJsonValue& record : qAsConst(sessions_))
            ids.append(record.toObject().value(QStringLiteral("ID")).toInt(0));
        if (!ids.isEmpty())
            closeIntercomAudioSessions(ids);
    }
    // Clearing makes a repeated call do nothing, which the destructor relies on when it runs both
    // stops.
    sessions_ = QJsonArray();
}

void PlayAudioDialog::onButtonPlayAudioClicked()
{
    playButton_->setEnabled(false);
    stopButton_->setEnabled(true);
    microphoneButton_->setEnabled(false);
    // On success the buttons stay in the playing state until stopFilePlayback() resets them; on
    // failure they are put back here.
    if (!startFilePlayback()) {
        playButton_->setEnabled(true);
        stopButton_->setEnabled(false);
        microphoneButton_->setEnabled(true);
    }
}

// The checks run before the service is asked, so a missing tick, path or file never leaves a
// session open. As with the microphone, sessions_ must be empty on entry.
bool PlayAudioDialog::startFilePlayback()
{
    const QList<int> ids = collectTargets(true);
    if (ids.isEmpty())
        return false;
    if (filePath_->text().isEmpty()) {
        showMessageBox(this, ErrorTitle, QStringLiteral("Необходимо выбрать айдио файл."));
        return false;
    }
    // Only a regular file: a pipe or a device would block the open or never end.
    const QFileInfo info(filePath_->text());
    QFile file(info.filePath());
    // The bound is 67108864 bytes, about 8388 seconds of sound. A file of exactly that size
    // passes; one byte more is refused without being opened.
    const bool tooLong = info.size() > MaxAudioFileBytes;
    if (!info.isFile() || tooLong || !file.open(QIODevice::ReadOnly)) {
        if (tooLong)
            qDebug() << "audio file of" << info.size() << "bytes, past" << MaxAudioFileBytes;
        else if (info.exists() && !info.isFile())
            qDebug() << "audio file not a regular file";
        showMessageBox(this, ErrorTitle, QStringLiteral("Невозможно открыть файл."));
        return false;
    }
    // One that grew since is read up to the bound.
    const QByteArray bytes = file.read(MaxAudioFileBytes);
    file.close();
    sessions_ = openIntercomAudioSessions(ids);
    if (sessions_.isEmpty()) {
        showMessageBox(this, ErrorTitle, QStringLiteral("Данные для связи не получены."));
        return false;
    }
    for (const QJsonValue& record : qAsConst(sessions_)) {
        // QByteArray is implicitly shared, so all the senders read one buffer instead of holding a
        // copy of the file each. There is no parent, for the same reason as with the microphone
        // threads.
        auto* sender = new PlayAudioThread(record.toObject(), bytes);
        // The senders emit from their own threads, so these slots are queued to the dialog's
        // thread. The lambda below needs `this` as its context for that; without it, the message
        // box would be opened from the sender's thread.
        connect(sender, &PlayAudioThread::error, this, &PlayAudioDialog::onError);
        connect(sender, &PlayAudioThread::stalled, this, [this](const QString& message) {
            showMessageBox(this, QStringLiteral("Предупреждение."), message);
        });
        connect(sender, &PlayAudioThread::playing, this, &PlayAudioDialog::visualiseAudioPlaying);
        connect(sender, &QThread::finished, playingLabel_, &QLabel::clear);
        playAudioThreads_.append(sender);
        sender->start(QThread::InheritPriority);
    }
    return true;
}

void PlayAudioDialog::onButtonStopAudioClicked()
{
    stopFilePlayback();
}

void PlayAudioDialog::stopFilePlayback()
{
    playButton_->setEnabled(true);
    stopButton_->setEnabled(false);
    microphoneButton_->setEnabled(true);
    // All are asked before any is waited for, so they wind down side by side.
    // PlayAudioThread::run() has no event loop of its own, so the stop flag is what ends it.
    for (PlayAudioThread* sender : qAsConst(playAudioThreads_)) {
        sender->disconnect(this);
        sender->requestStop();
        sender->quit();
    }
    const QDeadlineTimer deadline(stopWaitMs.load());
    for (PlayAudioThread* sender : qAsConst(playAudioThreads_)) {
        if (sender->wait(deadline)) {
            delete sender;
            continue;
        }
        qDebug() << "PlayAudioDialog: a file sender is still running; it ends on its own";
        // Otherwise the late finish could clear the dots of a playback started since.
        sender->disconnect(playingLabel_);
        releaseWhenFinished(sender);
    }
    playAudioThreads_.clear();
    playingLabel_->clear();
    closeSessions();
}

void PlayAudioDialog::onError(int code)
{
    // One failed connection stops all the file senders, not just its own. Code 2 warns and lets
    // them go on; other codes are ignored.
    if (code == 1) {
        showMessageBox(this, QStringLiteral("Ошибка."), QStringLiteral("Не удалось подключиться ко всем устройствам."));
        stopFilePlayback();
    } else if (code == 2) {
        showMessageBox(this, QStringLiteral("Предупреждение."),
                       QStringLiteral("Удалось подключиться не ко всем устроствам."));
    }
}

void PlayAudioDialog::visualiseAudioPlaying()
{
    const QString text = playingLabel_->text();
    // The dots grow from none to five and then start over. Each sender advances them once per
    // block, so they move faster with several intercoms.
    playingLabel_->setText(text.size() < 5 ? text + QLatin1Char('.') : QString());
}

void PlayAudioDialog::visualiseMicrophoneLevel(double level)
{
    levelMeter_->setLevel(level);
}

void PlayAudioDialog::processReadData()
{
    // The pointer is null once stopInput() has run, so a late call does nothing.
    if (!inputDevice_)
        return;
    const QByteArray block = inputDevice_->readAll();
    emit audioData(converter_.convert(block));
    // The level is measured on the raw block, so it needs the input's own format rather than that
    // of the converted data.
    levelMeter_->setLevel(microphoneLevel(block, audioInput_->format()));
}

void PlayAudioDialog::handleStateChanged(QAudio::State state)
{
    if (state == QAudio::ActiveState) {
        qDebug() << "Started recording - read from IO device";
    } else if (state == QAudio::StoppedState) {
        if (audioInput_->error() != QAudio::NoError)
            qDebug() << " Recording Error: " << audioInput_->error();
        else
            qDebug() << " Finished recording";
    }
}

// --- Recording ----------------------------------------------------------------

void PlayAudioDialog::onButtonRecordAudioClicked()
{
    if (audioInput_->state() != QAudio::StoppedState) {
        recordButton_->setText(QStringLiteral("Записать"));
        stopRecorder();
        return;
    }
    // The window deletes itself on closing, so recordSettings_ and deviceBox_ are valid only while
    // it is open; each press builds new ones.
    recordSettings_ = new QDialog(this);
    recordSettings_->setAttribute(Qt::WA_DeleteOnClose);
    recordSettings_->setFixedSize(300, 100);
    recordSettings_->setWindowTitle(QStringLiteral("Настройки записи"));
    auto* layout = new QVBoxLayout(recordSettings_);
    layout->addWidget(new QLabel(QStringLiteral("Выберите записывающее устройство."), recordSettings_));
    deviceBox_ = new QComboBox(recordSettings_);
    const brenvik::platform::AudioInputReport report = audioInput_->report();
    deviceBox_->addItem(QStringLiteral("По умолчанию"), QString());
    deviceBox_->addItem(report.defaultName, report.defaultName);
    for (const QString& name : report.otherNames)
        deviceBox_->addItem(name, name);
    layout->addWidget(deviceBox_);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 5, 0, 0);
    row->setSpacing(5);
    auto* ok = new QPushButton(QStringLiteral("Ок"), recordSettings_);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), recordSettings_);
    QDialog* settings = recordSettings_;
    connect(ok, &QPushButton::clicked, this, [this, settings] {
        // close() merely schedules the deletion, so the button whose click is being handled
        // outlives this call and the recorder can start from here.
        settings->close();
        startRecorder();
    });
    connect(cancel, &QPushButton::clicked, settings, &QDialog::close);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    recordSettings_->setModal(true);
    recordSettings_->show();
    recordSettings_->raise();
    recordSettings_->activateWindow();
}

void PlayAudioDialog::startRecorder()
{
    qDebug() << "recording";
    brenvik::platform::FileDialogRequest request;
    request.kind = brenvik::platform::FileDialogKind::SaveFile;
    const QString path = brenvik::platform::chooseFile(nullptr, request);
    if (path.isEmpty())
        return;
    recordFile_.setFileName(path);
    if (!recordFile_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "PlayAudioDialog: the recording file does not open:" << recordFile_.errorString();
        return;
    }
    if (!startInput()) {
        apiLog(QStringLiteral("PlayAudioDialog, audio input start error: %1").arg(int(audioInput_->error())));
        // Closing matters beyond the file itself: an open recordFile_ would make
        // stopMicrophoneStreaming() and the destructor believe a recording is running.
        recordFile_.close();
        return;
    }
    recordButton_->setText(QStringLiteral("Стоп"));
    connect(inputDevice_, &QIODevice::readyRead, this, &PlayAudioDialog::readDataFromAudioInput);
}

void PlayAudioDialog::readDataFromAudioInput()
{
    if (!inputDevice_)
        return;
    const qint64 n = audioInput_->bytesReady();
    // When the input reports no ready bytes, the device's own count is used instead.
    const QByteArray block = inputDevice_->read(n > 0 ? n : inputDevice_->bytesAvailable());
    // Two bytes become one: a converted block of 1600 bytes holds 800 samples, a tenth of a
    // second, and adds 800 bytes to the file.
    recordFile_.write(pcmToMuLaw(converter_.convert(block)));
}

void PlayAudioDialog::stopRecorder()
{
    recordButton_->setText(QStringLiteral("Записать"));
    // The input stops before the file closes, so no block can arrive for a closed file.
    stopInput();
    recordFile_.close();
    // The recording is already mu-law: no second encoding of it.
    filePath_->setText(recordFile_.fileName());
}
