// Discovery: the calls a run makes with no fault injected, and who makes each.

#include "discovery.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace sweep {

const Call* Discovered::find(const std::string& name, std::size_t index, std::size_t process) const {
    if (process >= byProcess.size()) {
        return nullptr;
    }
    auto const found = byProcess.at(process).find(name);
    // Index 0 is refused here because index - 1 would wrap; the planner relies on this when it
    // asks for the break before a process's first one. With three calls of a name, index 3 reads
    // entry 2 and index 4 gives nullptr.
    if (found == byProcess.at(process).end() || index == 0 || index > found->second.size()) {
        return nullptr;
    }
    // The pointer leads into log.calls itself, so it lasts only while that vector is neither
    // changed nor destroyed.
    return &log.calls.at(found->second.at(index - 1));
}

std::size_t Discovered::count(const std::string& name, std::size_t process) const {
    if (process >= byProcess.size()) {
        return 0;
    }
    auto const found = byProcess.at(process).find(name);
    return found == byProcess.at(process).end() ? 0 : found->second.size();
}

std::size_t Discovered::startOf(std::size_t process) const {
    std::size_t first = log.calls.size();
    if (process < byProcess.size()) {
        for (auto const& [name, positions] : byProcess.at(process)) {
            // Positions were appended in log order, so the front one is the earliest of its name.
            // A process without calls keeps log.calls.size(), which is after every real position.
            first = std::min(first, positions.front());
        }
    }
    return first;
}

bool Discovered::before(const std::string& name, std::size_t index, std::size_t earlier,
                        std::size_t later) const {
    // The count check must come first: it keeps the lookups after it from throwing. The index
    // counts from 1. If the earlier process's second call is at position 5 and the later process
    // starts at 9, index 2 gives true.
    return earlier != later && index <= count(name, earlier) &&
           byProcess.at(earlier).at(name).at(index - 1) < startOf(later);
}

bool Discovered::startUp(const Call& call) const {
    // The position comes from the call's address, so the argument must be the element of
    // log.calls, not a copy of it.
    return static_cast<std::size_t>(&call - log.calls.data()) < mainFrom && beforeMain(call, image);
}

std::vector<std::string> Discovered::names() const {
    std::set<std::string> all;
    for (auto const& calls : byProcess) {
        for (auto const& [name, positions] : calls) {
            all.insert(name);
        }
    }
    return {all.begin(), all.end()};
}

Discovered discover(const Setup& setup, const Configuration& configuration, const std::string& program) {
    Finished finished = runTraced(setup, configuration, program, {"-k", "-s", "64"});
    Discovered discovered;
    discovered.log = std::move(finished.log);
    discovered.seen = std::move(finished.seen);
    std::error_code error;
    // With the error code, a path that cannot be resolved leaves the image empty instead of
    // throwing; byLoader then answers false for every call.
    discovered.image = std::filesystem::canonical(program, error).string();
    // At least one map exists even when the log names no process, so process 0 can always be
    // looked up.
    discovered.byProcess.resize(std::max<std::size_t>(1, discovered.log.processes.size()));
    for (std::size_t position = 0; position < discovered.log.calls.size(); ++position) {
        Call const& call = discovered.log.calls.at(position);
        discovered.byProcess.at(call.process)[call.name].push_back(position);
    }
    auto const fromMain =
        std::find_if(discovered.log.calls.begin(), discovered.log.calls.end(), [](const Call& call) {
            return call.process == 0 &&
                   std::any_of(call.frames.begin(), call.frames.end(),
                               [](const Frame& frame) { return frame.function == "__libc_start_call_main"; });
        });
    // If no stack shows that frame, this is log.calls.size(), and startUp rests on beforeMain
    // alone.
    discovered.mainFrom = static_cast<std::size_t>(fromMain - discovered.log.calls.begin());
    return discovered;
}

bool beforeMain(const Call& call, const std::string& image) {
    // Every call made while main runs (or after it returns, in exit) has the
    // C library's caller of main on its stack. A C library linked in
    // statically names it; a shared one names only what it exports, and
    // there the sign is the program's own code called from the library (its
    // _start aside, which calls the library).
    if (call.frames.empty() || call.process != 0) {
        return false;
    }
    if (std::any_of(call.frames.begin(), call.frames.end(),
                    [](const Frame& frame) { return frame.module == "unexpected_backtracing_error"; })) {
        return false;
    }
    if (std::any_of(call.frames.begin(), call.frames.end(),
                    [](const Frame& frame) { return frame.function == "__libc_start_call_main"; })) {
        return false;
    }
    // Frames run from the innermost outwards, so inner + 1 is the caller. A stack of library,
    // program's main, library stops at the second frame and gives false. In a static program all
    // frames share one module, so only the name test above can tell.
    for (std::size_t inner = 0; inner + 1 < call.frames.size(); ++inner) {
        Frame const& frame = call.frames.at(inner);
        if (frame.module == image && frame.function != "_start" &&
            call.frames.at(inner + 1).module != image) {
            return false;
        }
    }
    return true;
}

bool byLoader(const Call& call, const std::string& image) {
    // From the program's entry point on, its own file is on every stack.
    return !call.frames.empty() && !image.empty() &&
           std::none_of(call.frames.begin(), call.frames.end(),
                        [&](const Frame& frame) { return frame.module == image; });
}

std::string madeBy(const Call& call) {
    // For a write with the frames __write, write, emit, the first two are passed over and emit is
    // returned.
    auto const made = std::find_if(call.frames.begin(), call.frames.end(), [&](const Frame& frame) {
        return !frame.function.empty() && !frame.function.starts_with("__") && frame.function != call.name;
    });
    if (made != call.frames.end()) {
        return made->function;
    }
    // When every frame was passed over, the innermost one's name has to do, and a call without a
    // stack gives an empty string.
    return call.frames.empty() ? std::string{} : call.frames.front().function;
}

}  // namespace sweep
