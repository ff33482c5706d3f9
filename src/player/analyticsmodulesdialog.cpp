/*
 * Builds one grid row per allowed module from the camera's JSON and turns the checked rows back
 * into JSON. The constructor matches each allowed algorithm with its entry in "Modules" and keeps
 * the algorithm and settings as properties on the row's link label; chosenModules() reads them
 * from there. The check boxes, links and name labels are parallel lists, where one index means one
 * row. Clicks are only passed on as signals: nothing here saves the choice or closes the dialog.
 */
#include "player/analyticsmodulesdialog.h"

#include "service/settings.h"
#include "service/outsidetext.h"
#include "service/secretmask.h"
#include "service/settingskeys.h"

#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AnalyticsModulesDialog::AnalyticsModulesDialog(const QJsonObject& analytics, const QJsonObject& moduleNames,
                                               QWidget* parent)
    : QDialog(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    qDebug().noquote() << "analytics=" << loggedText(QString::fromUtf8(QJsonDocument(analytics).toJson(QJsonDocument::Compact)));

    // Without this key there are no rows and no results box, yet the apply button is still added;
    // an empty array gives the box but no rows.
    if (!analytics.isEmpty() && analytics.contains(QLatin1String("AllowedModules"))) {
        auto* grid = new QGridLayout;
        const QJsonArray allowed = analytics.value(QLatin1String("AllowedModules")).toArray();
        const QJsonArray modules = analytics.value(QLatin1String("Modules")).toArray();
        for (int row = 0; row < allowed.size(); ++row) {
            const QString algorithm = allowed.at(row).toObject().value(QLatin1String("algorithm")).toString();
            qDebug().noquote() << "algorithm=" << loggedText(algorithm);
            // The algorithm name stands in when the modules list has no "Name" for it.
            QString name = algorithm;
            const QJsonObject named = moduleNames.value(algorithm).toObject();
            if (named.contains(QLatin1String("Name")))
                name = named.value(QLatin1String("Name")).toString();

            auto* label = new QLabel(shownText(name), this);
            // The name is outside text; automatic format detection could otherwise render it as
            // markup.
            label->setTextFormat(Qt::PlainText);
            grid->addWidget(label, row, 0);
            nameLabels_.append(label);
            auto* enable = new QCheckBox(shownButtonText(name), this);
            enable->setObjectName(QStringLiteral("enable-checkbox"));
            // Shares the grid cell with the name label. While hidden, its check state still counts
            // in chosenModules().
            enable->hide();
            grid->addWidget(enable, row, 0);
            enableBoxes_.append(enable);

            // Stays empty when the module is not in use or has no "Settings"; chosenModules() then
            // gives an empty object.
            QString settings;
            for (const QJsonValue& value : modules) {
                const QJsonObject module = value.toObject();
                // The first entry with this algorithm decides; later duplicates are not looked at.
                if (module.value(QLatin1String("algorithm")).toString() != algorithm)
                    continue;
                enable->setChecked(true);
                if (module.contains(QLatin1String("Settings"))) {
                    settings = QString::fromUtf8(
                        QJsonDocument(module.value(QLatin1String("Settings")).toObject()).toJson(QJsonDocument::Compact));
                    qDebug().noquote() << "settings=" << loggedText(settings);
                }
                break;
            }

            // The link's target is the algorithm name, escaped: it is the service's text.
            auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                        .arg(algorithm.toHtmlEscaped(), tr("Настройки")),
                                    this);
            link->setObjectName(QStringLiteral("settings-label"));
            link->setStyleSheet(QStringLiteral("QLabel {color: #2980b9;}"));
            link->setTextFormat(Qt::RichText);
            // QLabel emits linkActivated only while it does not open links itself.
            link->setOpenExternalLinks(false);
            // The unescaped name, unlike the one in the href, so chosenModules() returns exactly
            // what the service sent.
            link->setProperty("algorithm", algorithm);
            link->setProperty("settings", settings);
            connect(link, &QLabel::linkActivated, this, &AnalyticsModulesDialog::settingsLinkClicked);
            grid->addWidget(link, row, 1);
            settingsLinks_.append(link);
        }
        layout->addLayout(grid);
        showBox_ = new QCheckBox(tr("Показывать результаты поверх видео"), this);
        showBox_->setObjectName(QStringLiteral("show-va"));
        showBox_->setChecked(getSettingBool(keys::ShowVA, false));
        layout->addWidget(showBox_);
    }
    layout->addStretch();
    auto* apply = new QPushButton(tr("Применить"), this);
    connect(apply, &QPushButton::clicked, this, &AnalyticsModulesDialog::applyClicked);
    layout->addWidget(apply);
}

QJsonArray AnalyticsModulesDialog::chosenModules() const
{
    QJsonArray modules;
    // The lists grow together in the constructor; the double bound keeps both at() calls in range
    // regardless.
    for (int row = 0; row < enableBoxes_.size() && row < settingsLinks_.size(); ++row) {
        if (!enableBoxes_.at(row)->isChecked())
            continue;
        const QLabel* link = settingsLinks_.at(row);
        // Read at call time, so a value set on the link's property since construction is the one
        // returned. Text that does not parse as a JSON object becomes {}.
        const QJsonDocument settings = QJsonDocument::fromJson(link->property("settings").toString().toUtf8());
        modules.append(QJsonObject{{QStringLiteral("algorithm"), link->property("algorithm").toString()},
                                   {QStringLiteral("Settings"), settings.isObject() ? settings.object() : QJsonObject()}});
    }
    return modules;
}
