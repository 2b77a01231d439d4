// Runs the program's code from the DLL that the loader has to move.

extern "C" __declspec(dllimport) int helloRunGreeting();

int main() {
    return helloRunGreeting();
}
