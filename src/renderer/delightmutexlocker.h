#pragma once

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#define VX_ANNOTATE_LOCKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_ANNOTATE_LOCKS 1
#endif
#endif

#ifdef VX_ANNOTATE_LOCKS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// QMutexLocker for the locks the renderer's threads share with the main
// thread. A contended QMutex waits inside Qt, which ThreadSanitizer does not
// see, so a sanitized build tells it of each hand-over; otherwise this is
// QMutexLocker.
class VxDelightMutexLocker
{
public:
    explicit VxDelightMutexLocker(QMutex* mutex) : mutex(mutex) { relock(); }
    ~VxDelightMutexLocker()
    {
        if (locked)
            unlock();
    }

    void unlock()
    {
#ifdef VX_ANNOTATE_LOCKS
        __tsan_release(mutex);
#endif
        mutex->unlock();
        locked = false;
    }

    void relock()
    {
        mutex->lock();
        locked = true;
#ifdef VX_ANNOTATE_LOCKS
        __tsan_acquire(mutex);
#endif
    }

private:
    VxDelightMutexLocker(const VxDelightMutexLocker&) = delete;
    VxDelightMutexLocker& operator=(const VxDelightMutexLocker&) = delete;

    QMutex* mutex;
    bool locked = false;
};
