#pragma once

// A text browser for HTML from outside (the service's version history): it
// shows the text, follows no link, and loads only the program's own
// resources (":/..." and "qrc:"); an image, style sheet or page that names
// anything else (a local file, a device, a FIFO, a remote address) is not
// read. A text past the version history's bound is not laid out: a line
// says why.

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

class OutsideHtmlBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit OutsideHtmlBrowser(QWidget* parent = nullptr);

    // The history's HTML; one of more than the bound's bytes (UTF-8) shows
    // the refusal instead.
    void setOutsideHtml(const QString& html);
    static qint64 maxHtmlBytes();
    // The program's own resource ("qrc:/x", ":/x", "file::/x"), as the path
    // QFile opens; empty for anything else.
    static QString ownResourcePath(const QUrl& url);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};
