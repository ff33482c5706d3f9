#pragma once

// Checks a downloaded program update and swaps it in for the running
// executable P: P goes to "P.old", the download becomes P with P's
// permissions, and a failed last step moves "P.old" back.

#include <QString>

class UpdateInstaller
{
public:
    // Updates are fetched only from https addresses.
    static bool isSecureUrl(const QString& url);
    // A non-empty ELF executable of this machine's class, byte order and machine.
    static bool isExecutableForThisMachine(const QString& path);
    // The swap; every failed step writes "rename error: ..." to the debug
    // output. True when the download is now P.
    static bool install(const QString& downloadedPath, const QString& programPath);
};
