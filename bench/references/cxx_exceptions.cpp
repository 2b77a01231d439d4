// The least a C++ program pays once it can throw: libstdc++'s exception
// runtime is linked and set up, though nothing is thrown.
#include <cstdio>
#include <stdexcept>

int main(int argc, char** /*argv*/) {
    try {
        if (argc > 1000) {
            throw std::runtime_error{"never"};
        }
    } catch (const std::exception& error) {
        static_cast<void>(std::fputs(error.what(), stderr));
    }
    static_cast<void>(std::fwrite("Hello World!", 1, 12, stdout));
    static_cast<void>(std::putc('\n', stdout));
    return std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}
