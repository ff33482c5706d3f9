/*
 * Fills a fixed-size dialog from top to bottom in its constructor and turns clicks on three link
 * labels into signals, leaving the action to the receiver. addLink() appends to the dialog's own
 * layout, so that layout must exist before the first call, and the order of the calls is the order
 * on screen. The version line, the logo search and the history window are static and need no
 * instance.
 */
#include "archive/aboutdialog.h"

#include "service/outsidehtmlbrowser.h"
#include "service/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

const QString LinkStyle = QStringLiteral("QLabel {color: #2980b9;}");

} // namespace

AboutDialog::AboutDialog(const QString& programDir, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    setFixedSize(300, 200);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addStretch();

    logoLabel_ = new QLabel(this);
    const QString logo =
        logoFile(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    if (!logo.isNull()) {
        logoLabel_->setPixmap(QPixmap(logo));
        logoLabel_->setAlignment(Qt::AlignCenter);
    } else {
        logoLabel_->setWordWrap(true);
        logoLabel_->setTextFormat(Qt::RichText);
        // arg() fills only the %1 of the middle piece; a percent sign without a digit after it, as
        // in "100%;", stays as it is.
        logoLabel_->setText(
            QStringLiteral("<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr>") +
            QStringLiteral("<td style=\"text-align: center; vertical-align: middle; width: 100%;\"><center>"
                           "<img src=\"%1\"></center></td>")
                .arg(service::LogoPath) +
            QStringLiteral("</tr></table>"));
    }
    layout->addWidget(logoLabel_);

    versionLabel_ = new QLabel(versionLine(), this);
    versionLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionLabel_);

    connect(addLink(QStringLiteral("История версий")), &QLabel::linkActivated, this,
            &AboutDialog::historyLinkActivated);
    connect(addLink(QStringLiteral("Сообщить о проблеме")), &QLabel::linkActivated, this,
            &AboutDialog::feedbackLinkActivated);
    connect(addLink(QStringLiteral("Выйти")), &QLabel::linkActivated, this, &AboutDialog::logOutLinkActivated);
    layout->addStretch();
}

QLabel* AboutDialog::addLink(const QString& text)
{
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text), this);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(LinkStyle);
    // With this off QLabel opens nothing itself and emits linkActivated, which the constructor
    // forwards; the "#" only makes the text a link.
    label->setOpenExternalLinks(false);
    label->setAlignment(Qt::AlignCenter);
    layout()->addWidget(label);
    return label;
}

QString AboutDialog::versionLine()
{
    return QStringLiteral("Версия приложения: %1 (сборка %2)").arg(service::VersionText).arg(service::BuildNumber);
}

QString AboutDialog::logoFile(const QString& programDir)
{
    const QString path = QDir(programDir).absolutePath() + QDir::separator() + QStringLiteral("logo.png");
    // A folder named logo.png fails isFile() too, and the null result makes the constructor use
    // the built-in picture.
    return QFileInfo(path).isFile() ? path : QString();
}

void AboutDialog::showHistory(const QString& html)
{
    QDialog dialog;
    dialog.setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(&dialog);
    // The service's HTML: shown, its links not followed, nothing local loaded.
    auto* browser = new OutsideHtmlBrowser(&dialog);
    browser->setOutsideHtml(html);
    layout->addWidget(browser);
    // exec() returns only when the window is closed, so the dialog can live on the stack and take
    // its children with it.
    dialog.exec();
}
