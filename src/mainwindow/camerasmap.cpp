/*
 * Runs a full-screen window with a web page on the left and a column of live camera tiles on the
 * right. The constructor builds the browser and starts the login at once, while open() later
 * creates the tile column, so the two can be out of step. A page navigation whose URL holds a "#"
 * is cancelled and becomes a list of camera ids, and the tiles for those ids replace the ones in
 * the column. Replaced tiles are only scheduled for deletion, and the destructor deletes those
 * still left as children.
 */
#include "mainwindow/camerasmap.h"
#include "mainwindow/escapeclose.h"

#include "mainwindow/mainwindow.h"
#include "mainwindow/sitelogin.h"
#include "mainwindow/webbrowser.h"
#include "platform/screens.h"
#include "player/ffmpegplayer.h"
#include "player/ffmpegthread.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

StreamThreadFactory& tileFactory()
{
    // One factory for all map windows; it is empty until setStreamThreadFactory is called, and an
    // empty one is not passed to the tiles.
    static StreamThreadFactory factory;
    return factory;
}

// Gives the name of the first record with this id, or an empty string when no record has it.
QString cameraName(const QJsonArray& cameras, int cameraId)
{
    for (const QJsonValue& v : cameras) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("CameraID")).toInt() == cameraId)
            return c.value(QStringLiteral("Name")).toString();
    }
    return QString();
}

} // namespace

CamerasMap::CamerasMap(QWidget* parent) : QWidget(parent)
{
    setWindowFlag(Qt::Window);
    setStyleSheet(QString::fromLatin1(sitepages::WindowStyle));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    const QString url = sitepages::loginUrl();
    const QString form = sitepages::loginForm(QString::fromLatin1(sitepages::MapReturnPath));
    qDebug().noquote() << "CamerasMap: login" << loggedText(url);

    browser_ = new WebBrowser(this);
    // The slot writes its answer through the bCancel reference, so it must run before the signal
    // returns; a queued call would come too late to cancel.
    connect(browser_, &WebBrowser::BeforeNavigate, this, &CamerasMap::onWebBrowserBeforeNavigate,
            Qt::DirectConnection);
    browser_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(browser_);
    // Called after the connect, so the handler also sees the first navigation.
    browser_->navigate(url, form);

    rightColumn_ = new QVBoxLayout;
    rightColumn_->setSpacing(0);
    rightColumn_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(rightColumn_);
    closeButton_ = new QPushButton(tr("Закрыть"), this);
    closeButton_->setFixedWidth(200);
    closeButton_->setStyleSheet(QStringLiteral(
        "QPushButton {color: #999999; border: 1px solid #999999; padding: 5px; margin: 5px;} "
        "QPushButton:hover {background-color: #616c75; color: #1b2935;}"));
    connect(closeButton_, &QPushButton::clicked, this, &CamerasMap::closeButtonClicked);
    rightColumn_->addWidget(closeButton_, 0, Qt::AlignHCenter);
    closeOnEscape(this);
}

CamerasMap::~CamerasMap()
{
    clearTiles();
    // The tiles taken out above are still children: they go now, streams already stopping.
    const QList<FFmpegPlayer*> left = findChildren<FFmpegPlayer*>();
    for (FFmpegPlayer* tile : left)
        delete tile;
    delete browser_;
}

void CamerasMap::open(MainWindow* window)
{
    // The main window serves both as the tiles' host and as the source of the column's width.
    open(window, window);
}

void CamerasMap::open(PlayerHost* host, const QWidget* window)
{
    host_ = host;
    brenvik::platform::screens().showFullScreen(this, 0);
    scrollArea_ = new QScrollArea(this);
    // A window 1920 wide gives a column of 576; without a window the width is 0.
    scrollArea_->setFixedWidth(static_cast<int>((window ? window->width() : 0) * 0.3));
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setStyleSheet(QStringLiteral("QScrollArea {margin: 0px; padding: 0px; border: 0px;}"));
    auto* contents = new QWidget;
    tileColumn_ = new QVBoxLayout(contents);
    tileColumn_->setSpacing(0);
    tileColumn_->setContentsMargins(0, 0, 0, 0);
    scrollArea_->setWidget(contents);
    rightColumn_->addWidget(scrollArea_);
}

// The part before the first "#" is the page and is skipped: "map#12##x" gives 12, 0, 0. A URL
// without "#" gives an empty list.
QList<int> CamerasMap::cameraIdsOf(const QString& url)
{
    QList<int> ids;
    const QStringList parts = url.split(QLatin1Char('#'));
    for (int i = 1; i < parts.size(); ++i) {
        bool ok = false;
        const int id = parts.at(i).toInt(&ok, 10);
        ids.append(ok ? id : 0);
    }
    return ids;
}

void CamerasMap::setStreamThreadFactory(StreamThreadFactory factory)
{
    tileFactory() = std::move(factory);
}

QList<FFmpegPlayer*> CamerasMap::tiles() const
{
    QList<FFmpegPlayer*> list;
    for (int i = 0; tileColumn_ && i < tileColumn_->count(); ++i) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(tileColumn_->itemAt(i)->widget()))
            list.append(tile);
    }
    return list;
}

void CamerasMap::clearTiles()
{
    if (!tileColumn_)
        return;
    QList<FFmpegPlayer*> old;
    while (QLayoutItem* item = tileColumn_->takeAt(0)) {
        if (auto* tile = qobject_cast<FFmpegPlayer*>(item->widget()))
            old.append(tile);
        else
            delete item->widget();
        // Deleting a layout item leaves its widget alive, which is why the tiles were collected in
        // the list first.
        delete item;
    }
    // Every stream is told to stop before any is waited for.
    for (FFmpegPlayer* tile : old) {
        if (FFmpegThread* thread = tile->streamThread())
            thread->stop();
    }
    for (FFmpegPlayer* tile : old) {
        tile->close();
        tile->hide();
        tile->deleteLater();
    }
}

void CamerasMap::onWebBrowserBeforeNavigate(QString strURL, int, QString, QVariant&, QString, bool& bCancel)
{
    qDebug() << "CamerasMap: navigate" << sitepages::loggable(strURL);
    if (!strURL.contains(QLatin1Char('#')))
        return;
    // Cancelled even when the column does not exist yet, so such a URL does not replace the map
    // page.
    bCancel = true;
    if (!scrollArea_)
        return;   // not open yet: no column to fill
    clearTiles();
    scrollArea_->verticalScrollBar()->setValue(0);

    QList<int> ids = cameraIdsOf(strURL);
    if (ids.size() > MaxTiles) {
        qDebug() << "CamerasMap: only the first" << MaxTiles << "of" << ids.size() << "cameras open";
        ids = ids.mid(0, MaxTiles);
    }
    const QJsonArray cameras = host_ ? host_->currentCameras() : QJsonArray();
    // With a column of 576 the tiles are at least 526 wide and 309 high (526 / 1.7, cut to a whole
    // number).
    const int width = scrollArea_->width() - 50;
    for (const int cameraId : ids) {
        auto* tile = new FFmpegPlayer(host_);
        if (tileFactory())
            tile->setStreamThreadFactory(tileFactory());
        tile->setMinimumWidth(width);
        tile->setMinimumHeight(static_cast<int>(width / 1.7));
        tile->open(cameraId, QDateTime(), cameraName(cameras, cameraId), false, false, false, QJsonArray(), false,
                   false, QJsonObject(), 1.0);
        tile->hideButtons();
        tileColumn_->addWidget(tile);
    }
    // Keeps a few tiles together at the top of the column. clearTiles removes the stretch with the
    // tiles, so it does not pile up.
    tileColumn_->addStretch(1);
}

void CamerasMap::closeButtonClicked()
{
    close();
    // Deferred, because the button whose click is being handled is a child of this window.
    deleteLater();
}
