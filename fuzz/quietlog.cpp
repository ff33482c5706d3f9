// Linked into every libFuzzer binary: the parsers' debug and info lines are
// dropped, not written for every input into a log of tens of megabytes;
// warnings and worse still reach stderr.

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

void dropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

const bool quiet = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    qInstallMessageHandler(dropDebugLines);
    return true;
}();

} // namespace
