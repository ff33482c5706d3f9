#pragma once

// What each main-window test case starts from and leaves behind: no
// settings, no monitors' records and no profile cameras; fake monitors for
// the case, taken away once the tiles scheduled for deletion have gone.

#include "mainwindow/camerascreen.h"
#include "mainwindow/screenprofiles.h"
#include "platform/screens.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QList>
#include <QRect>

#include <memory>

inline void resetWindowState()
{
    brenvik::test::clearSettings();
    CameraScreen::resetForTesting();
    setProfileCameras(QJsonArray());
}

class CaseMonitors
{
public:
    // `count` monitors side by side with these work areas (their whole
    // geometry where none is given); replaces those installed before.
    void install(int count, const QList<QRect>& available = {})
    {
        auto fresh = std::make_unique<brenvik::platform::FakeScreens>(brenvik::platform::FakeScreens::sideBySide(count), available);
        brenvik::platform::setScreens(fresh.get());
        screens_ = std::move(fresh);
    }

    void remove()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        brenvik::platform::setScreens(nullptr);
        screens_.reset();
    }

    brenvik::platform::FakeScreens* operator->() const { return screens_.get(); }

private:
    std::unique_ptr<brenvik::platform::FakeScreens> screens_;
};
