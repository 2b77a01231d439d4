#pragma once

// GoogleTest's own threading on Windows takes Win32 objects, except for its
// Notification, which takes std::mutex and std::condition_variable; the
// win32 thread model of GCC's C++ library has neither. This stands in for
// GoogleTest's empty custom header, ahead of it on the include path, and
// gives it a Notification on a Win32 event.

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() : event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)} {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    Notification(Notification&&) = delete;
    Notification& operator=(Notification&&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace testing::internal
