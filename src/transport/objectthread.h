#pragma once

// An object that lives and works on a thread of its own, owned by an object
// of another thread (a reader of outside input beside its GUI-side owner):
// the thread starts with the first call posted to the object, and the
// object goes with the owner, deleted on its own thread as that thread ends.

#include "transport/threadnames.h"

#include <QMetaObject>
#include <QString>
#include <QThread>

template <class T>
class ObjectThread
{
public:
    // Takes `object` (no parent, of the calling thread) and moves it to the thread.
    ObjectThread(const QString& name, T* object) : object_(object)
    {
        thread_.setObjectName(name);
        object_->moveToThread(&thread_);
    }
    ~ObjectThread()
    {
        if (thread_.isRunning()) {
            // A deferred delete, not a queued call: the thread's end runs it
            // even when its loop ends first (a quit before exec() starts).
            object_->deleteLater();
            thread_.quit();
            thread_.wait();
        } else {
            delete object_;
        }
    }
    ObjectThread(const ObjectThread&) = delete;
    ObjectThread& operator=(const ObjectThread&) = delete;

    bool isRunning() const { return thread_.isRunning(); }
    // For connections to its signals; it is called on its thread only (post()).
    T* get() const { return object_; }

    // Runs `call(object)` on the object's thread, after the calls posted before.
    template <class F>
    void post(F call)
    {
        if (!thread_.isRunning())
            thread_.start();
        T* object = object_;
        QMetaObject::invokeMethod(object_, [object, call] { call(object); }, Qt::QueuedConnection);
    }
    // The same, only while the thread runs (nothing else has been posted: nothing to do).
    template <class F>
    void postIfRunning(F call)
    {
        if (thread_.isRunning())
            post(call);
    }

private:
    QThread thread_;
    T* object_;
};
