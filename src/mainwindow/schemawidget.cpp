/*
 * Opens a separate window with an embedded browser that enters the site through the login form,
 * naming the schema page as the return address. The constructor already starts that navigation, so
 * open() only has to show the window. Each navigation the browser announces passes through the
 * slot, which lets it go on until a URL contains the close marker. The widget then closes and
 * deletes itself.
 */
#include "mainwindow/schemawidget.h"

#include "mainwindow/escapeclose.h"
#include "mainwindow/sitelogin.h"
#include "mainwindow/webbrowser.h"
#include "platform/screens.h"
#include "service/secretmask.h"

#include <QDebug>
#include <QUrl>
#include <QVBoxLayout>

SchemaWidget::SchemaWidget(int accountGroupId, QWidget* parent) : QWidget(parent)
{
    setWindowFlag(Qt::Window);
    setStyleSheet(QString::fromLatin1(sitepages::WindowStyle));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    // Encoded because the path has its own "&": left plain, "&app=win" would be read as a separate
    // form field.
    const QString returnUrl = QString::fromLatin1(QUrl::toPercentEncoding(returnPath(accountGroupId)));
    const QString url = sitepages::loginUrl();
    const QString form = sitepages::loginForm(returnUrl);
    qDebug().noquote() << "SchemaWidget: login" << loggedText(url);

    browser_ = new WebBrowser(this);
    // The slot answers through the bCancel reference, so it has to run inside the emit; a queued
    // call would come too late to cancel.
    connect(browser_, &WebBrowser::BeforeNavigate, this, &SchemaWidget::onWebBrowserBeforeNavigate,
            Qt::DirectConnection);
    browser_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(browser_);
    browser_->navigate(url, form);
    // The way out also when the page offers none (an error page).
    closeOnEscape(this);
}

QString SchemaWidget::returnPath(int accountGroupId)
{
    return QStringLiteral("/account/schema/?AccountGroupID=%1&app=win").arg(accountGroupId);
}

void SchemaWidget::open(MainWindow* window)
{
    window_ = window;
    brenvik::platform::screens().showFullScreen(this, 0);
}

void SchemaWidget::onWebBrowserBeforeNavigate(QString strURL, int, QString, QVariant&, QString, bool& bCancel)
{
    qDebug() << "SchemaWidget: navigate" << sitepages::loggable(strURL);
    if (!strURL.contains(QLatin1String(CloseMarker)))
        return;
    bCancel = true;
    // Not here: the browser is still inside its own navigation.
    close();
    deleteLater();
}
