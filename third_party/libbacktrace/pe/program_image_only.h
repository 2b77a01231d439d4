/* What the Windows side of the program needs to know of program_image_only.c. */
#ifndef HELLO_PROGRAM_IMAGE_ONLY_H
#define HELLO_PROGRAM_IMAGE_ONLY_H

#include <stdint.h>

/* The name to give backtrace_create_state: the one file libbacktrace may
 * open, which is the image of the module that reads its own trace. */
#define HELLO_BACKTRACE_PROGRAM_IMAGE "<program image>"

#ifdef __cplusplus
extern "C" {
#endif

/* The image base written in that image's file, once libbacktrace has opened
 * it; 0 before, or when the file is no PE image. */
uintptr_t hello_backtrace_file_image_base(void);

#ifdef __cplusplus
}
#endif

#endif
