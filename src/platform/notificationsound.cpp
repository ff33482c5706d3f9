/*
 * Plays short WAV files through one cached QSoundEffect per path. Callers take the current player
 * from notificationSound(), which gives the replacement when one is set and otherwise a real
 * player made on the first call. play() builds and loads the effect the first time a path is asked
 * for and reuses it afterwards.
 */
#include "platform/notificationsound.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSoundEffect>
#include <QUrl>

namespace brenvik::platform {

namespace {

NotificationSound* replacement = nullptr;

QUrl soundUrl(const QString& path)
{
    // ":/images/beep.wav" becomes "qrc:/images/beep.wav", the URL form of a resource.
    if (path.startsWith(QLatin1String(":/")))
        return QUrl(QLatin1String("qrc") + path);
    return QUrl::fromLocalFile(path);
}

} // namespace

SoundEffectNotificationSound::~SoundEffectNotificationSound()
{
    // Effects already deleted with the application object read as null here, and deleting null
    // does nothing.
    for (const QPointer<QSoundEffect>& effect : std::as_const(effects_))
        delete effect.data();
}

void SoundEffectNotificationSound::play(const QString& path)
{
    QPointer<QSoundEffect>& effect = effects_[path];
    if (!effect) {
        // Owned by the application object, so that none outlives it.
        effect = new QSoundEffect(QCoreApplication::instance());
        QSoundEffect* e = effect.data();
        QObject::connect(e, &QSoundEffect::statusChanged, e, [e] {
            if (e->status() == QSoundEffect::Error)
                qDebug().noquote() << "notification sound failed:" << e->source().toString();
        });
        e->setSource(soundUrl(path));
    }
    // A sound still loading starts once it is ready.
    effect->stop();
    effect->play();
}

QSoundEffect* SoundEffectNotificationSound::effect(const QString& path) const
{
    return effects_.value(path).data();
}

NotificationSound& notificationSound()
{
    static SoundEffectNotificationSound* real = new SoundEffectNotificationSound;
    return replacement ? *replacement : *real;
}

void setNotificationSound(NotificationSound* sound)
{
    replacement = sound;
}

} // namespace brenvik::platform
