// The program's code in a DLL whose image base is the one every executable
// has (0x400000 on 32-bit Windows, 0x140000000 on 64-bit): with the
// executable there, the loader must move the DLL.
// Its error report names its frames from the DLL's own debug information.

#include <cstdio>

#include "frame.hpp"
#include "greeting.hpp"

extern "C" __declspec(dllexport) int helloRunGreeting() {
    return hello::runFramed(hello::writeGreeting, stdout, stderr);
}
