/* backtrace.h takes <stdint.h> by this name where it cannot tell that the C
 * library has one; mingw-w64's has. */
#include <stdint.h>
