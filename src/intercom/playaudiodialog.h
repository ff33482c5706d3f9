#pragma once

// The intercom dialog: the operator ticks intercoms among the current
// cameras and speaks to them through the microphone or sends them an audio
// file of mu-law bytes. One intercom audio session per ticked intercom is
// opened at the service for the time it runs, one sender per session.

#include "captureconverter.h"

#include <QAudio>
#include <QAudioFormat>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QList>

class MicrophoneLevel;
class MicrophoneSocket;
class PlayAudioThread;
class QCheckBox;
class QComboBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QThread;

namespace brenvik::platform {
class AudioSource;
}

class PlayAudioDialog : public QDialog
{
    Q_OBJECT

public:
    // The longest audio file sent (over two hours at 8000 bytes a second); a
    // longer one is not read, as one that does not open.
    static constexpr qint64 MaxAudioFileBytes = 64 * 1024 * 1024;

    PlayAudioDialog();
    // Ends every sender and closes every session.
    ~PlayAudioDialog() override;

    // Lists the intercoms among `cameras` and runs the dialog modally.
    int execForCameras(const QJsonArray& cameras);
    // The listing alone.
    void listIntercoms(const QJsonArray& cameras);

    bool startMicrophoneStreaming();
    bool startFilePlayback();
    void stopMicrophoneStreaming();
    void stopFilePlayback();

    static void showMessageBox(QWidget* parent, const QString& title, const QString& text);

    // How long a stop waits for all its senders together (5000 ms); tests
    // shorten it.
    static void setStopWaitMs(int ms);

    QListWidget* intercomList() const { return intercomList_; }
    QCheckBox* selectAllBox() const { return selectAll_; }
    QLineEdit* filePathEdit() const { return filePath_; }
    QPushButton* microphoneButton() const { return microphoneButton_; }
    QPushButton* playButton() const { return playButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QPushButton* recordButton() const { return recordButton_; }
    QLabel* playingLabel() const { return playingLabel_; }
    MicrophoneLevel* levelMeter() const { return levelMeter_; }
    brenvik::platform::AudioSource* audioInput() const { return audioInput_; }
    int runningSenders() const { return microphoneThreads_.size() + playAudioThreads_.size(); }
    QJsonArray sessions() const { return sessions_; }

signals:
    // One captured block as 8000 Hz mono signed 16-bit little-endian.
    void audioData(const QByteArray& pcm);

public slots:
    void onButtonPlayAudioClicked();
    void onButtonRecordAudioClicked();
    void onButtonStopAudioClicked();
    void onBrowseButtonClicked();
    void startRecorder();
    void stopRecorder();
    void handleStateChanged(QAudio::State state);
    void readDataFromAudioInput();
    void onButtonMicrophoneClicked();
    void processReadData();
    void visualiseAudioPlaying();
    void onError(int code);
    void visualiseMicrophoneLevel(double level);
    void onSelectAll(int state);

private:
    struct MicrophoneSender
    {
        QThread* thread = nullptr;
        MicrophoneSocket* socket = nullptr;
    };

    // The camera ids of the ticked rows; empty after its message.
    QList<int> collectTargets(bool traceRecords);
    QIODevice* startInput();
    void stopInput();
    void closeSessions();

    QJsonArray intercoms_;
    QListWidget* intercomList_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QLineEdit* filePath_ = nullptr;
    QPushButton* microphoneButton_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* recordButton_ = nullptr;   // never shown
    QLabel* playingLabel_ = nullptr;
    MicrophoneLevel* levelMeter_ = nullptr;
    brenvik::platform::AudioSource* audioInput_ = nullptr;
    QAudioFormat captureFormat_;
    QIODevice* inputDevice_ = nullptr;
    CaptureConverter converter_;
    QJsonArray sessions_;

    QDialog* recordSettings_ = nullptr;
    QComboBox* deviceBox_ = nullptr;
    QFile recordFile_;

    QList<MicrophoneSender> microphoneThreads_;
    QList<PlayAudioThread*> playAudioThreads_;
};
