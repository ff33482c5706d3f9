#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace brenvik::platform {

// Remembers the program's own path; call once after the application object exists.
void captureProgramPath();
QString programPath();
// Replaces the captured path (tests install a copy of a program somewhere else).
void setProgramPath(const QString& path);

using StartDetachedFn = std::function<bool(const QString& program, const QStringList& arguments)>;
// Replaces the process starter (tests); an empty function restores the real one.
void setStartDetachedHook(StartDetachedFn fn);

// Runs before every restart (running work stops, lists are saved); empty: nothing.
void setBeforeRestart(std::function<void()> fn);

// Starts the captured program path again, detached, with an argument list.
bool restartProgram(const QStringList& arguments = {});

} // namespace brenvik::platform
