// The program run with damaged debug data, in its own image or in a debug
// file found by its build ID: whatever the data holds, the report ends as
// it promises, and soon, in bounded memory.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "damage/elf_damage.hpp"
#include "harness/process.hpp"
#include "harness/report_check.hpp"
#include "harness/text.hpp"

namespace {

using hello::test::Damage;
using hello::test::Finished;

// Where the damaged data lies: in a copy of the program itself, or in a
// debug file made for a copy without its debug sections, put where the
// build ID names it (/usr/lib/debug/.build-id/NN/N….debug, in a mount
// namespace of the run's own).
enum class Place { OwnImage, BuildIdPath };

// A run that hangs meets this; the report takes well under a second.
constexpr std::chrono::milliseconds hangBound{20000};

// The most resident memory a run may take above that of a run with the
// same data undamaged: a reader that trusts a claimed size goes far past it.
constexpr long memoryAllowanceKilobytes = long{64} * 1024;

constexpr const char* refusedBlockFile = "block1+refuse-ENOSPC";
constexpr std::string_view refusal{"No space left on device"};

bool underEmulator() {
    return !std::vector<std::string>{HELLO_EMULATOR}.empty();
}

// Runs a helper command (objcopy, sh) with its output on a pipe.
Finished runCommand(std::vector<std::string> command) {
    hello::test::Launch launch;
    launch.command = std::move(command);
    launch.output = hello::test::Output::Pipe;
    return hello::test::run(launch);
}

using hello::test::writeFile;

// A folder of this test process's own for the copies, removed when the
// tests end.
const std::filesystem::path& workFolder() {
    static std::filesystem::path const folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "hello-damaged-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) {
            return std::filesystem::path{};
        }
        static_cast<void>(std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder(), ignored);
        }));
        return std::filesystem::path{name};
    }();
    return folder;
}

// What a place's runs are made from: the file the damage goes into, and
// the program that runs (the same file for the own image).
struct Sources {
    std::string undamaged;          // the bytes to damage
    std::filesystem::path program;  // BuildIdPath: the copy without debug sections
    std::string buildId;            // BuildIdPath: its build ID in hex
    std::string problem;            // why the place cannot be had here
};

Sources makeSources(Place place) {
    Sources sources;
    if (workFolder().empty()) {
        sources.problem = "no folder for the copies can be made";
        return sources;
    }
    if (place == Place::OwnImage) {
        sources.undamaged = hello::test::readFile(HELLO_EXECUTABLE);
        return sources;
    }
    if (underEmulator()) {
        sources.problem = "an emulator may look for /usr/lib/debug in its own root";
        return sources;
    }
    if (!hello::test::canPlaceDebugFileByBuildId()) {
        sources.problem = "no private /usr/lib/debug can be mounted here (unshare, tmpfs)";
        return sources;
    }
    std::filesystem::path const debug = workFolder() / "undamaged.debug";
    sources.program = workFolder() / "plain" / "hello";
    std::filesystem::create_directories(sources.program.parent_path());
    if (runCommand({HELLO_OBJCOPY, "--only-keep-debug", HELLO_EXECUTABLE, debug}).status != 0 ||
        runCommand({HELLO_OBJCOPY, "--strip-debug", HELLO_EXECUTABLE, sources.program}).status != 0) {
        sources.problem = "no debug file could be split off with " HELLO_OBJCOPY;
        return sources;
    }
    sources.undamaged = hello::test::readFile(debug);
    sources.buildId = hello::test::buildIdHex(sources.undamaged);
    if (sources.buildId.size() < 4) {
        sources.problem = "the program has no build ID";
    }
    return sources;
}

const Sources& sourcesFor(Place place) {
    static std::map<Place, Sources> made;
    auto found = made.find(place);
    if (found == made.end()) {
        found = made.emplace(place, makeSources(place)).first;
    }
    return found->second;
}

// Runs the program with `file` as its damaged data at `place`, standard
// output on a file of one-byte blocks that refuses them: it raises, and
// its report reads the data for the trace.
Finished runWith(Place place, const std::filesystem::path& file) {
    hello::test::Launch launch;
    if (place == Place::OwnImage) {
        launch.command = {HELLO_EMULATOR file.string()};
    } else {
        Sources const& sources = sourcesFor(place);
        launch.command = hello::test::commandWithDebugFileByBuildId({sources.program.string()}, file.string(),
                                                                    sources.buildId);
    }
    launch.output = hello::test::Output::TestFile;
    launch.outFile = hello::test::testFilePath(HELLO_TEST_FS, refusedBlockFile);
    launch.watchdog = hangBound;
    Finished run = hello::test::run(launch);
    if (place == Place::BuildIdPath && run.status == hello::test::noDebugFilePlace) {
        throw std::runtime_error{"the mount namespace for the debug file could not be made: " + run.err};
    }
    // 127 with nothing said: exec failed, the harness's fault, not the program's.
    if (run.status == 127 && run.err.empty()) {
        throw std::runtime_error{"the copy " + file.string() + " could not be started"};
    }
    return run;
}

// A run with the place's data undamaged: its peak resident memory and its
// report, to compare a damaged run's with.
const Finished& undamagedRun(Place place) {
    static std::map<Place, Finished> runs;
    auto found = runs.find(place);
    if (found == runs.end()) {
        std::filesystem::path const file =
            workFolder() / (place == Place::OwnImage ? "own" : "debug") / "hello";
        std::filesystem::create_directories(file.parent_path());
        if (!writeFile(file, sourcesFor(place).undamaged)) {
            throw std::runtime_error{"cannot write " + file.string()};
        }
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        found = runs.emplace(place, runWith(place, file)).first;
    }
    return found->second;
}

// The peak resident memory of the tests' own process so far, in KiB: a
// forked run's figure starts from what this process held when it forked
// (a sanitizer's quarantine grows it run after run).
long ownPeakKilobytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    // The C library declares ru_maxrss in a union with its word-sized pad.
    return usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}

// How the run ended, where it did not end as the report promises whatever
// the debug data holds: by exit, status 1, nothing on standard output,
// within the hang bound and the memory allowance.
std::vector<std::string> endProblems(const Finished& run, long undamagedKilobytes) {
    std::vector<std::string> problems;
    if (run.hung) {
        problems.push_back("it had not ended after " + std::to_string(hangBound.count() / 1000) +
                           " s: it hangs, and was killed");
    }
    if (run.signal != 0) {
        problems.push_back("it died by signal " + std::to_string(run.signal));
    } else if (run.status != 1) {
        problems.push_back("its status is " + std::to_string(run.status) + ", not 1");
    }
    if (!run.out.empty()) {
        problems.push_back("standard output holds " + hello::test::shown(run.out));
    }
    long const floor = std::max(undamagedKilobytes, ownPeakKilobytes());
    if (run.peakKilobytes > floor + memoryAllowanceKilobytes) {
        problems.push_back("it took " + std::to_string(run.peakKilobytes) +
                           " KiB resident, where undamaged " + std::to_string(undamagedKilobytes) +
                           " KiB (and this process " + std::to_string(ownPeakKilobytes()) + " KiB)");
    }
    return problems;
}

// The report of the refused block with its trace named from the debug
// data, or by the symbols, or by offsets into the image, frame by frame.
hello::test::ExpectedErr poorerTraceAllowed() {
    hello::test::ExpectedReport report = hello::test::greetingReport(refusal);
    report.naming.bySymbols = true;
    report.naming.byOffsets = true;
    return {{}, report, std::string{refusal}};
}

struct DamageCase {
    std::string name;
    Damage damage;
    Place place;
};

// Every kind of damage in each place.
std::vector<DamageCase> damageCases() {
    std::vector<DamageCase> cases;
    for (Place const place : {Place::OwnImage, Place::BuildIdPath}) {
        std::string_view const where = place == Place::OwnImage ? "InTheImage" : "AtTheBuildIdPath";
        std::transform(hello::test::damageKinds.begin(), hello::test::damageKinds.end(),
                       std::back_inserter(cases), [place, where](const hello::test::DamageKind& kind) {
                           return DamageCase{std::string{kind.name} + std::string{where}, kind.damage, place};
                       });
    }
    return cases;
}

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using hello::test::PrintTo;  // NOLINT(misc-unused-using-decls)

class DamagedDebugData : public testing::TestWithParam<DamageCase> {};

// Each kind of damage that has taken a reader of debug data down (a signal,
// a hang, memory without bound): the run still ends with status 1, the
// report's head line, a trace of one of its forms and the flush message
// last, as with undamaged data, only perhaps with a poorer trace.
TEST_P(DamagedDebugData, EndsWithTheReportAsPromised) {
    DamageCase const& row = GetParam();
    if (std::string const why = hello::test::whyNoTestFileSystem(HELLO_TEST_FS); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Sources const& sources = sourcesFor(row.place);
    if (!sources.problem.empty()) {
        GTEST_SKIP() << sources.problem;
    }
    std::string damaged = sources.undamaged;
    if (std::string const why = hello::test::applyDamage(damaged, row.damage); !why.empty()) {
        GTEST_SKIP() << "this damage cannot be made in this build's file: " << why;
    }
    std::filesystem::path const file = workFolder() / row.name / "hello";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(writeFile(file, damaged)) << "cannot write " << file;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    long const undamaged = undamagedRun(row.place).peakKilobytes;
    Finished const run = runWith(row.place, file);
    std::vector<std::string> problems = endProblems(run, undamaged);
    std::vector<std::string> const report = hello::test::errProblems(run.err, poorerTraceAllowed());
    problems.insert(problems.end(), report.begin(), report.end());
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\nstandard error:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedDebugData, testing::ValuesIn(damageCases()), hello::test::CaseName{});

// A debug file that carries, in .gnu_debugdata, an xz-compressed copy of
// itself: the reader opens that copy as one more file of the program's,
// finds the program's build ID in it, and so the same debug file again, as
// deep as descriptors and the stack go. Made with the xz command, where
// there is one.
TEST(DamagedDebugData, DebugFileHoldingItselfCompressedEndsWithTheReportAsPromised) {
    if (std::string const why = hello::test::whyNoTestFileSystem(HELLO_TEST_FS); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Sources const& sources = sourcesFor(Place::BuildIdPath);
    if (!sources.problem.empty()) {
        GTEST_SKIP() << sources.problem;
    }
    std::filesystem::path const folder = workFolder() / "holding-itself";
    std::filesystem::create_directories(folder);
    std::filesystem::path const inner = folder / "inner.debug";
    std::filesystem::path const file = folder / "hello";
    ASSERT_TRUE(writeFile(inner, sources.undamaged)) << "cannot write " << inner;
    if (runCommand({"/bin/sh", "-c", "command -v xz"}).status != 0) {
        GTEST_SKIP() << "no xz command here to compress the copy with";
    }
    ASSERT_EQ(runCommand({"/bin/sh", "-c", "xz -k -c \"$0\" >\"$0.xz\"", inner.string()}).status, 0);
    ASSERT_EQ(runCommand({HELLO_OBJCOPY, "--add-section", ".gnu_debugdata=" + inner.string() + ".xz",
                          inner.string(), file.string()})
                  .status,
              0);
    long const undamaged = undamagedRun(Place::BuildIdPath).peakKilobytes;
    Finished const run = runWith(Place::BuildIdPath, file);
    std::vector<std::string> problems = endProblems(run, undamaged);
    std::vector<std::string> const report = hello::test::errProblems(run.err, poorerTraceAllowed());
    problems.insert(problems.end(), report.begin(), report.end());
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\nstandard error:\n" << run.err;
}

// A number from the environment, or `otherwise`.
std::uint64_t numberFromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* const text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
    return text == nullptr || *text == '\0' ? otherwise : std::strtoull(text, nullptr, 0);
}

// One run's random damage to the debug sections: a few bits flipped and
// words overwritten, each described for the replay, the offset of each
// added to `touched`.
std::string randomDamage(std::string& image, const std::vector<hello::test::FileRange>& sections,
                         std::uint64_t seed, std::uint64_t index, std::vector<std::size_t>& touched) {
    std::seed_seq sequence{seed, index};
    std::mt19937_64 random{sequence};
    std::string described;
    auto const edits = std::uniform_int_distribution<unsigned>{1, 8}(random);
    for (unsigned edit = 0; edit < edits; ++edit) {
        // Each section as likely as any other, however small (the
        // abbreviations, the address ranges); and half the time its first
        // bytes, where the first unit's header lies.
        hello::test::FileRange const& section =
            sections.at(std::uniform_int_distribution<std::size_t>{0, sections.size() - 1}(random));
        constexpr std::size_t header = 256;
        std::size_t const span = random() % 2 == 0 ? std::min(section.size, header) : section.size;
        std::size_t const at =
            section.offset + std::uniform_int_distribution<std::size_t>{0, span - 1}(random);
        std::size_t const end = section.offset + section.size;
        touched.push_back(at);
        char text[64];
        if (random() % 2 == 0) {
            auto const bit = static_cast<unsigned>(random() % 8);
            image[at] = static_cast<char>(static_cast<unsigned char>(image[at]) ^ (1U << bit));
            static_cast<void>(std::snprintf(text, sizeof text, " bit %u of 0x%zx", bit, at));
        } else {
            // Zero, all ones or anything: lengths, counts and offsets.
            constexpr std::array<std::uint32_t, 4> words{0, 0xffffffffU, 0x7fffffffU, 0x80000000U};
            std::uint32_t const word =
                random() % 2 == 0 ? words.at(random() % words.size()) : static_cast<std::uint32_t>(random());
            for (std::size_t byte = 0; byte < 4 && at + byte < end; ++byte) {
                image[at + byte] = static_cast<char>((word >> (8 * byte)) & 0xffU);
            }
            static_cast<void>(std::snprintf(text, sizeof text, " word 0x%x at 0x%zx", word, at));
        }
        described += text;
    }
    return described;
}

// Where the run's report is not whole, in words: the probe, the head line,
// a trace of at least one line and the flush message last. Damaged names
// may be false names (no reader can tell a flipped letter), so the frames'
// names are not compared here: the rows above compare them.
std::vector<std::string> reportShapeProblems(const std::string& err) {
    hello::test::StandardError const parsed = hello::test::parseStandardError(err);
    if (!parsed.problem.empty()) {
        return {parsed.problem};
    }
    std::vector<std::string> problems;
    std::string const head = hello::test::headLine(hello::test::greetingReport(refusal).head);
    if (!parsed.probe) {
        problems.emplace_back("no probe line before the report");
    }
    if (parsed.report.empty() || parsed.report.front().head != head) {
        problems.push_back("the report does not open with " + hello::test::shown(head));
    } else if (!parsed.report.front().traced || parsed.report.front().frames.empty()) {
        problems.emplace_back("the report has no trace");
    }
    if (parsed.flushReason != refusal) {
        problems.emplace_back("the flush message is not the last line");
    }
    return problems;
}

// Random damage to the program's own debug sections, a run for each: the
// same promises as the rows. The seed is printed, and set by
// HELLO_DAMAGE_FUZZ_SEED to replay a failure; HELLO_DAMAGE_FUZZ_RUNS sets
// how many runs (the pass also stops after a minute, saying how many it
// made).
TEST(DamagedDebugData, RandomDamageEndsWithTheReportAsPromised) {
    if (std::string const why = hello::test::whyNoTestFileSystem(HELLO_TEST_FS); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Sources const& sources = sourcesFor(Place::OwnImage);
    std::vector<hello::test::FileRange> const sections = hello::test::debugSections(sources.undamaged);
    if (!sources.problem.empty() || sections.empty()) {
        GTEST_SKIP() << "the program has no debug sections to damage " << sources.problem;
    }
    std::uint64_t const seed = numberFromEnvironment("HELLO_DAMAGE_FUZZ_SEED", std::random_device{}());
    std::uint64_t const runs = numberFromEnvironment("HELLO_DAMAGE_FUZZ_RUNS", 2000);
    std::cout << "random damage: seed " << seed << " (HELLO_DAMAGE_FUZZ_SEED=" << seed << " replays it)\n";
    Finished const& undamagedOne = undamagedRun(Place::OwnImage);
    long const undamaged = undamagedOne.peakKilobytes;
    std::filesystem::path const file = workFolder() / "random" / "hello";
    std::filesystem::create_directories(file.parent_path());
    constexpr auto budget = std::chrono::seconds{60};
    auto const start = std::chrono::steady_clock::now();
    std::uint64_t made = 0;
    unsigned failed = 0;
    // Runs whose report differs from the undamaged run's: the damage
    // reached the reader.
    std::uint64_t changed = 0;
    // One copy, mended after each run: a copy of the image for each would
    // grow this process, whose resident memory a forked run starts with.
    std::string damaged = sources.undamaged;
    for (; made < runs && std::chrono::steady_clock::now() - start < budget && failed < 5; ++made) {
        std::vector<std::size_t> touched;
        std::string const what = randomDamage(damaged, sections, seed, made, touched);
        ASSERT_TRUE(writeFile(file, damaged)) << "cannot write " << file;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        Finished const run = runWith(Place::OwnImage, file);
        std::vector<std::string> problems = endProblems(run, undamaged);
        std::vector<std::string> const shape = reportShapeProblems(run.err);
        problems.insert(problems.end(), shape.begin(), shape.end());
        changed += run.err != undamagedOne.err ? 1U : 0U;
        if (!problems.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << ", run " << made << ", damage:" << what << "\n"
                          << testing::PrintToString(problems) << "\nstandard error:\n"
                          << run.err;
        }
        for (std::size_t const at : touched) {
            damaged.replace(at, 4, sources.undamaged, at, 4);
        }
    }
    auto const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "random damage: " << made << " runs in " << seconds << " s, " << changed
              << " with a report other than the undamaged run's, " << failed << " failed\n";
}

}  // namespace
