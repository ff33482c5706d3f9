#pragma once

// Short notification sounds of the resource tree (":/images/beep.wav"),
// played once each time they are asked for. The program reaches them only
// through this layer, so that tests can count what was played.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSoundEffect;

namespace brenvik::platform {

class NotificationSound
{
public:
    virtual ~NotificationSound() = default;
    // Starts the WAV file at `path` (a resource path or a file) and returns;
    // a sound already playing is started again.
    virtual void play(const QString& path) = 0;
};

// Qt Multimedia's sound effect, one per file, loaded on first use. GUI thread.
class SoundEffectNotificationSound : public NotificationSound
{
public:
    ~SoundEffectNotificationSound() override;
    void play(const QString& path) override;

    // The effect of a file played before (null when none); for tests.
    QSoundEffect* effect(const QString& path) const;

private:
    QHash<QString, QPointer<QSoundEffect>> effects_;
};

// Counts what would have been played.
class FakeNotificationSound : public NotificationSound
{
public:
    void play(const QString& path) override { played_.append(path); }

    int playCount() const { return played_.size(); }
    QStringList played() const { return played_; }
    void clear() { played_.clear(); }

private:
    QStringList played_;
};

// The sounds the program uses: Qt Multimedia's unless replaced.
NotificationSound& notificationSound();
// Replaces them (not owned; it must outlive its use); null restores the real ones.
void setNotificationSound(NotificationSound* sound);

} // namespace brenvik::platform
