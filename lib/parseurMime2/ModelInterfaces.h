// The interfaces that the user of the mail model implements: the lock that guards what messages
// share (the message counter, the content file, the time conversions), the hooks that decrypt or
// encrypt a message, and the trace printer handed to every part. The library implements none.
#pragma once

#include <cstdint>

class Email;

class MorMutex {
public:
    virtual ~MorMutex() = default;
    // Two operations the model never calls; they keep the slot order of the interface.
    virtual std::int32_t create() = 0;
    virtual std::int32_t release() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// Locks a MorMutex for a scope; does nothing without one.
class MorMutexLock {
public:
    explicit MorMutexLock(MorMutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~MorMutexLock() {
        if (mutex_) mutex_->unlock();
    }
    MorMutexLock(const MorMutexLock&) = delete;
    MorMutexLock& operator=(const MorMutexLock&) = delete;

private:
    MorMutex* mutex_;
};

class EmailCryptUtils {
public:
    virtual ~EmailCryptUtils() = default;
    virtual void setEmail(Email* email) = 0;
    // 0 when the message is not one of the hooks' own.
    virtual void getType(std::int16_t& type) = 0;
    virtual std::int32_t uncryptEmail() = 0;
    virtual std::int32_t cryptEmail(std::int32_t type) = 0;
};

class VerbosePrint {
public:
    virtual ~VerbosePrint() = default;
    virtual void print(const char* text) = 0;
};
