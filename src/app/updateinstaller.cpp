/*
 * Filters update addresses, compares a downloaded file's ELF header with that of the running
 * program, and swaps two files by renaming. The three public functions keep no state and do not
 * call each other, so their order is the caller's matter: install() looks at neither the address
 * nor the file format. Both headers are read through readElfIdentity(), and the reported problems
 * of the swap go through renameError().
 */
#include "app/updateinstaller.h"

#include <QDebug>
#include <QFile>
#include <QUrl>

#include <elf.h>

#include <cstring>

namespace {

// The identifying fields of an ELF header; false when the bytes are none.
struct ElfIdentity
{
    unsigned char fileClass = 0;
    unsigned char byteOrder = 0;
    quint16 type = 0;
    quint16 machine = 0;
};

bool readElfIdentity(const QString& path, ElfIdentity* identity)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // e_type and e_machine sit at the same offsets in both classes.
    const QByteArray head = file.read(EI_NIDENT + 4);
    // Twenty bytes are needed, the 16 of e_ident and two 16-bit fields. A shorter or empty file
    // fails here, which keeps the reads of p[0] to p[3] inside the buffer.
    if (head.size() < EI_NIDENT + 4 || std::memcmp(head.constData(), ELFMAG, SELFMAG) != 0)
        return false;
    identity->fileClass = uchar(head.at(EI_CLASS));
    identity->byteOrder = uchar(head.at(EI_DATA));
    const auto* p = reinterpret_cast<const uchar*>(head.constData()) + EI_NIDENT;
    if (identity->byteOrder == ELFDATA2LSB) {
        // Put together by the file's own byte order, not the host's: the bytes 3E 00 give 0x003E
        // here and 0x3E00 in the other branch.
        identity->type = quint16(p[0] | (p[1] << 8));
        identity->machine = quint16(p[2] | (p[3] << 8));
    } else if (identity->byteOrder == ELFDATA2MSB) {
        identity->type = quint16((p[0] << 8) | p[1]);
        identity->machine = quint16((p[2] << 8) | p[3]);
    } else {
        return false;
    }
    return true;
}

void renameError(const QString& text)
{
    qDebug().noquote() << QStringLiteral("rename error: ") + text;
}

} // namespace

bool UpdateInstaller::isSecureUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !parsed.host().isEmpty();
}

bool UpdateInstaller::isExecutableForThisMachine(const QString& path)
{
    ElfIdentity own;
    ElfIdentity other;
    if (!readElfIdentity(QStringLiteral("/proc/self/exe"), &own) || !readElfIdentity(path, &other))
        return false;
    // Position-independent executables are ET_DYN.
    const bool executable = other.type == ET_EXEC || other.type == ET_DYN;
    return executable && other.fileClass == own.fileClass && other.byteOrder == own.byteOrder
           && other.machine == own.machine;
}

bool UpdateInstaller::install(const QString& downloadedPath, const QString& programPath)
{
    const QString old = programPath + QStringLiteral(".old");
    if (!QFile::remove(old))
        renameError(old);
    // The new executable runs with the rights the old one had.
    if (QFile::exists(programPath))
        QFile::setPermissions(downloadedPath, QFile::permissions(programPath));
    // QFile::rename does not overwrite an existing target, so the program has to give up its name
    // before the download can take it.
    const bool moved = QFile::rename(programPath, old);
    if (!moved)
        renameError(programPath);
    if (!QFile::rename(downloadedPath, programPath)) {
        renameError(downloadedPath + QStringLiteral(" -> ") + programPath);
        // Never leave the installation without its program.
        if (moved && !QFile::exists(programPath) && !QFile::rename(old, programPath))
            renameError(old + QStringLiteral(" -> ") + programPath);
        return false;
    }
    return true;
}
