#pragma once

// "Show in folder": the desktop's file manager opens the folder of a file
// with the file selected, through the freedesktop FileManager1 D-Bus
// interface; where no file manager answers, the folder is opened through
// QDesktopServices. Never through a shell.

#include <QString>

#include <functional>

namespace brenvik::platform {

// False when neither way could be tried (no file, nothing opened the folder).
bool showInFolder(const QString& filePath);

// Tests replace what happens; an empty function restores the real one.
using ShowInFolderHook = std::function<bool(const QString& filePath)>;
void setShowInFolderHook(ShowInFolderHook hook);

// How long the file manager is waited for (500 ms); tests shorten it.
void setFileManagerTimeout(int ms);

} // namespace brenvik::platform
