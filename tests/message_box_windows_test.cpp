// Where the platform may show what standard error refused: a message box
// only where a user can see and answer it.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "case_name.hpp"
#include "platform.hpp"
#include "windows/process_block.hpp"
#include "windows_library.hpp"

namespace hello::platform {
namespace {

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

// Puts the process on a window station made here, which is not the visible
// one, as a service's or a scheduled task's is; back on its own after.
class OnHiddenStation {
public:
    OnHiddenStation()
        : own_{GetProcessWindowStation()},
          made_{CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr)},
          moved_{made_ != nullptr && SetProcessWindowStation(made_) != 0} {}
    ~OnHiddenStation() {
        SetProcessWindowStation(own_);
        if (made_ != nullptr) {
            CloseWindowStation(made_);
        }
    }
    OnHiddenStation(const OnHiddenStation&) = delete;
    OnHiddenStation& operator=(const OnHiddenStation&) = delete;
    OnHiddenStation(OnHiddenStation&&) = delete;
    OnHiddenStation& operator=(OnHiddenStation&&) = delete;
    [[nodiscard]] bool moved() const { return moved_; }

private:
    HWINSTA own_;
    HWINSTA made_;
    bool moved_;
};

// Gives the process session 0, the services' own, where the system takes a
// process's session from its process block (Wine does; Windows asks its
// kernel, and there the case cannot be made).
class InSessionZero {
public:
    InSessionZero() : block_{test::processBlockOf(GetCurrentProcess())} {
        if (block_ == nullptr) {
            return;
        }
        session_ = block_->SessionId;
        block_->SessionId = 0;
        DWORD session = 1;
        moved_ = ProcessIdToSessionId(GetCurrentProcessId(), &session) != 0 && session == 0;
    }
    ~InSessionZero() {
        if (block_ != nullptr) {
            block_->SessionId = session_;
        }
    }
    InSessionZero(const InSessionZero&) = delete;
    InSessionZero& operator=(const InSessionZero&) = delete;
    InSessionZero(InSessionZero&&) = delete;
    InSessionZero& operator=(InSessionZero&&) = delete;
    [[nodiscard]] bool moved() const { return moved_; }

private:
    PEB* block_;
    ULONG session_ = 0;
    bool moved_ = false;
};

struct Place {
    const char* name;
    // What canShowInMessageBox says there; nothing where the place cannot be made.
    std::optional<bool> (*check)();
    bool expected;
};

class BoxPlace : public testing::TestWithParam<Place> {
protected:
    // Asking loads user32 and confines the process's search to the system
    // folder: the program's folder first again, for the cases after this one.
    void TearDown() override {
        SetDllDirectoriesFunction setDirectories = findSetDefaultDllDirectories();
        if (setDirectories != nullptr) {
            setDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
    }
};

TEST_P(BoxPlace, IsOfferedOnlyWhereAUserSeesIt) {
    Place const& place = GetParam();
    if (!canShowInMessageBox()) {
        GTEST_SKIP() << "the tests' own window station is not visible here";
    }
    std::optional<bool> const shown = place.check();
    if (!shown) {
        GTEST_SKIP() << "this system cannot make the place";
    }
    EXPECT_EQ(*shown, place.expected);
}

INSTANTIATE_TEST_SUITE_P(Places, BoxPlace,
                         testing::Values(Place{"HiddenWindowStation",
                                               [] {
                                                   OnHiddenStation const station;
                                                   return station.moved() ? std::optional{canShowInMessageBox()}
                                                                          : std::nullopt;
                                               },
                                               false},
                                         Place{"SessionZero",
                                               [] {
                                                   InSessionZero const session;
                                                   return session.moved() ? std::optional{canShowInMessageBox()}
                                                                          : std::nullopt;
                                               },
                                               false}),
                         test::CaseName{});

}  // namespace
}  // namespace hello::platform
