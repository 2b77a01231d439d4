// The system's DLLs are loaded from the system folder, whatever lies beside the program.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "windows_library.hpp"

namespace hello::platform {
namespace {

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

std::wstring folded(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t character) {
        return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(character)));
    });
    return text;
}

std::wstring fileOf(HMODULE module) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetSystemDirectoryW(folder.data(), MAX_PATH));
    return folder;
}

BOOL WINAPI refuse(DWORD /*flags*/) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// A loadable image beside the test program under a DLL's name that the
// system folder lacks: a copy of the program itself, which a search that
// starts in the program's own folder finds.
class Planted {
public:
    Planted() {
        std::wstring const program = fileOf(nullptr);
        name_ = L"hello-planted-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
        path_ = program.substr(0, program.find_last_of(L'\\') + 1) + name_;
        copied_ = CopyFileW(program.c_str(), path_.c_str(), FALSE) != 0;
    }
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;
    Planted(Planted&&) = delete;
    Planted& operator=(Planted&&) = delete;
    ~Planted() { DeleteFileW(path_.c_str()); }
    [[nodiscard]] bool copied() const { return copied_; }
    [[nodiscard]] const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    std::wstring path_;
    bool copied_ = false;
};

struct Lookup {
    const char* name;
    bool fromKernel32;  // kernel32's own function, where the system has it
    SetDllDirectoriesFunction given;
    // Whether the system DLL is loaded at all: not where the search cannot
    // be confined, since it would take its own imports from beside the
    // program.
    bool loads;
};

class SystemLibrary : public testing::TestWithParam<Lookup> {
protected:
    // The process's search as near as the system lets it come back to what
    // it was: the program's folder first again, for the cases after this
    // one in the same process.
    void TearDown() override {
        SetDllDirectoriesFunction setDirectories = findSetDefaultDllDirectories();
        if (setDirectories != nullptr) {
            setDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
    }
};

// Whatever the lookup gave, a system DLL comes from the system folder or not
// at all, and a name that only the program's folder holds is not loaded.
TEST_P(SystemLibrary, ComesFromTheSystemFolderOnly) {
    const Lookup& lookup = GetParam();
    SetDllDirectoriesFunction setDirectories =
        lookup.fromKernel32 ? findSetDefaultDllDirectories() : lookup.given;
    if (lookup.fromKernel32 && setDirectories == nullptr) {
        GTEST_SKIP() << "this system has no SetDefaultDllDirectories";
    }
    Planted const planted;
    ASSERT_TRUE(planted.copied());
    // Found by the search that starts in the program's folder, before the
    // loading step under test has changed any search of the process.
    HMODULE const found = LoadLibraryExW(planted.name().c_str(), nullptr, 0);
    ASSERT_NE(found, nullptr) << "the copy beside the program cannot be loaded by name";
    FreeLibrary(found);

    HMODULE const user32 = loadSystemLibrary(L"user32.dll", setDirectories);
    if (lookup.loads) {
        ASSERT_NE(user32, nullptr);
        EXPECT_EQ(folded(fileOf(user32)), folded(systemFolder() + L"\\user32.dll"));
    } else {
        EXPECT_EQ(user32, nullptr) << "loaded from " << testing::PrintToString(fileOf(user32));
    }
    if (user32 != nullptr) {
        FreeLibrary(user32);
    }

    HMODULE const beside = loadSystemLibrary(planted.name().c_str(), setDirectories);
    EXPECT_EQ(beside, nullptr) << "loaded from " << testing::PrintToString(fileOf(beside));
    if (beside != nullptr) {
        FreeLibrary(beside);
    }
}

INSTANTIATE_TEST_SUITE_P(Lookups, SystemLibrary,
                         testing::Values(Lookup{"DefaultDirectories", true, nullptr, true},
                                         // Windows 7 without update KB2533623.
                                         Lookup{"NoSuchFunction", false, nullptr, false},
                                         Lookup{"FunctionThatFails", false, refuse, false}),
                         test::CaseName{});

}  // namespace
}  // namespace hello::platform
