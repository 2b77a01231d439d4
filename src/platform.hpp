#pragma once

// What the program needs of its platform, with one implementation file per
// platform (platform_linux.cpp; windows_*.cpp). Nothing else in src/
// knows which platform it is built for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hello::platform {

// Made once, before the program writes anything.
void prepareProcess() noexcept;

// Holds the stream's own lock for as long as the guard lives.
class StreamLock {
public:
    explicit StreamLock(std::FILE* stream) noexcept;
    ~StreamLock();
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    StreamLock(StreamLock&&) = delete;
    StreamLock& operator=(StreamLock&&) = delete;

private:
    std::FILE* stream_;
};

// Writes the return addresses of the calls that led here into `frames`,
// innermost first, as many as fit (the trace decides how many: a platform
// keeps no limit of its own); returns how many it wrote. The trace steps one
// byte back from each to find the call: a frame that a signal interrupted,
// whose address is the instruction itself, is given one byte on.
std::size_t takeReturnAddresses(std::span<void*> frames) noexcept;

// The module (program or library image) that holds an address: its file's
// name without the folder, where its image begins, and whether it is the
// program's own image, the one whose debug information the reader has. The
// name is empty where the address lies in no module.
struct Module {
    std::string name;
    std::uintptr_t base = 0;
    bool own = false;
};
Module moduleOf(std::uintptr_t address);

// The file name that the debug-information reader is given for the program's
// own image; null where the reader's file access finds it itself.
const char* programImageForReader() noexcept;

// Where the debug information puts the code at `address`, a run-time address
// in the program's own image, which starts at `base`; 0 where that cannot be
// told (the reader has not opened the image, or it is not the image that
// runs).
std::uintptr_t debugAddressOf(std::uintptr_t base, std::uintptr_t address) noexcept;

// The bytes of the main thread's stack left below the caller's frame before
// its limit; the largest size there is where the stack has no limit, and 0
// where its limit cannot be read (no room is known). What
// the report path does beyond the greeting asks the stack budget
// (stack_budget.hpp) first, and is left out where too little is left.
std::size_t stackLeft() noexcept;

// Makes stackLeft read the stack's limit anew at its next question, in a
// process that changed its own limit since (the program never does; its
// tests do).
void stackLimitChanged() noexcept;

// Whether a shared library's call takes stack before it runs, where the
// dynamic loader binds it at its first use on the caller's stack; not in a
// program linked as one image. The stack budget (stack_budget.cpp) counts
// it for the steps that call into the C++ runtime.
bool bindsOnFirstUse() noexcept;

// Runs `work`, which appends text to its argument, where a fault of its
// cannot reach the run, and gives back the text: on Linux in a child
// process on a stack of its own, under limits on time, memory and
// descriptors, the text handed back through a pipe. Returns nothing where
// the work died, ran out of time, gave more text than a report holds, or
// could not be started (no memory, no process to be had). Where the
// platform has no such place (Windows), `work` runs in this process.
using IsolatedWork = void (*)(std::string& text, const void* context);
std::optional<std::string> runIsolated(IsolatedWork work, const void* context) noexcept;

// Where `err` is a console that shows text in a code page of its own, writes
// `text` to it converted, in one write, and returns whether all of it was
// taken; returns nothing where the text is to go through the stream.
std::optional<bool> writeToConsole(std::FILE* err, std::string_view text) noexcept;

// Whether the platform can show what standard error cannot take in a
// message box (Windows can). Where it cannot, such texts are dropped.
bool canShowInMessageBox() noexcept;

// Shows `text` in a message box, `title` over it; does nothing where the
// platform has none.
void showInMessageBox(std::string_view title, std::string_view text) noexcept;

}  // namespace hello::platform
