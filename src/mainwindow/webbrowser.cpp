/*
 * Hosts a browser engine's view in a plain widget: the constructor creates the engine, relays its
 * two signals as the widget's own and fits the view, and navigate() chooses between GET and POST.
 */
#include "mainwindow/webbrowser.h"

#include "platform/browserengine.h"

#include <QResizeEvent>

using brenvik::platform::BrowserEngine;

WebBrowser::WebBrowser(QWidget* parent) : QWidget(parent), engine_(brenvik::platform::createBrowserEngine(this))
{
    connect(engine_, &BrowserEngine::beforeNavigate, this,
            [this](const QString& url, bool& cancel) {
                // The engine's hook supplies only the URL and the cancel flag, so the other
                // arguments are empty; whatever a receiver writes to PostData ends with this
                // local.
                QVariant postData;
                emit BeforeNavigate(url, 0, QString(), postData, QString(), cancel);
            },
            Qt::DirectConnection);
    connect(engine_, &BrowserEngine::navigateComplete, this, &WebBrowser::NavigateComplete);
    engine_->view()->setGeometry(0, 0, width(), height());
}

void WebBrowser::navigate(const QString& url, const QString& postData)
{
    if (postData.isEmpty())
        engine_->get(url);
    else
        engine_->post(url, postData.toUtf8(), QByteArray(FormContentType));
}

void WebBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    engine_->view()->setGeometry(0, 0, width(), height());
}
