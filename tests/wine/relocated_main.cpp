// Runs the program's code from the DLL that the loader has to move. With
// --replaced-by FILE it first does what an updater does while a program
// runs: the running DLL's file renamed, and FILE copied in under its name.

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

extern "C" __declspec(dllimport) int helloRunGreeting();

int main(int argc, char* argv[]) {
    if (argc == 3 && std::string_view{argv[1]} == "--replaced-by") {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(GetModuleHandleW(L"hello_relocated_core.dll"), path.data(),
                                       static_cast<DWORD>(path.size())));
        if (path.empty() ||
            MoveFileExW(path.c_str(), (path + L".old").c_str(), MOVEFILE_REPLACE_EXISTING) == 0 ||
            CopyFileA(argv[2], std::string(path.begin(), path.end()).c_str(), TRUE) == 0) {
            return 2;
        }
    }
    return helloRunGreeting();
}
