#pragma once

// Damage done to a copy of an ELF file's debug data or section headers, one
// kind at a time, as a half-written or bit-rotten debug file or program
// holds it: what the trace reader must survive, made at test time from the
// build's own program instead of kept as files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hello::test {

enum class Damage {
    DebugInfoAtOffsetZero,       // .debug_info's sh_offset set to 0: it reads the file's start
    DebugLineAtOffsetZero,       // the same for .debug_line
    ZeroLineRange,               // every line table's line_range 0, which the reader divides by
    LineTablePastItsSection,     // every line table's unit length running 16 MiB past the section
    WrappingDirectoryCount,      // every DWARF 5 line table's directory count 2^61 + 2: times 8, it wraps
    WrappingFileCount,           // the same for the file name count
    DeclarationCycle,            // every definition naming itself as its declaration (0x47)
    DeepNesting,                 // one unit over all code, its entries nested as deep as it goes
    CompressionBomb,             // .debug_info compressed, claiming 4 GiB, inflating to 256 MiB
    SectionHeadersPastTheEnd,    // e_shoff far past the file's end
    SectionCountHuge,            // e_shnum 0xffff: the headers run past the file's end
    SectionNamesIndexHuge,       // e_shstrndx 0x7fff, far past the last section header
    SymbolTableSizeHuge,         // .symtab's sh_size far past the file's end
    SectionNamesPastTheirTable,  // every sh_name far past .shstrtab's end
};

struct DamageKind {
    const char* name;
    Damage damage;
};

// Every kind, by the name the generator's command line and the tests use.
extern const std::vector<DamageKind> damageKinds;

// Does `damage` to the ELF file `image` in place. Returns why it could not
// be done (the file has nothing of the kind to damage, or is not a 64-bit
// little-endian ELF file), or an empty string where it was.
std::string applyDamage(std::string& image, Damage damage);

// A part of the file: its offset and length.
struct FileRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Where the file's .debug_* sections lie (those held in the file, not empty); none
// where it is not an ELF file this generator reads.
std::vector<FileRange> debugSections(std::string_view image);

// The GNU build ID's bytes, as lower-case hex digits; empty where the file
// has none.
std::string buildIdHex(std::string_view image);

}  // namespace hello::test
