// The damage done to an ELF file's copy: its section headers and the DWARF
// structures (line table headers, entries and their abbreviations) read as
// far as each kind needs, from <elf.h> and the DWARF 4 and 5 formats.

#include "elf_damage.hpp"

#include <elf.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

namespace hello::test {

const std::vector<DamageKind> damageKinds{
    {"DebugInfoAtOffsetZero", Damage::DebugInfoAtOffsetZero},
    {"DebugLineAtOffsetZero", Damage::DebugLineAtOffsetZero},
    {"ZeroLineRange", Damage::ZeroLineRange},
    {"LineTablePastItsSection", Damage::LineTablePastItsSection},
    {"WrappingDirectoryCount", Damage::WrappingDirectoryCount},
    {"WrappingFileCount", Damage::WrappingFileCount},
    {"DeclarationCycle", Damage::DeclarationCycle},
    {"DeepNesting", Damage::DeepNesting},
    {"CompressionBomb", Damage::CompressionBomb},
    {"SectionHeadersPastTheEnd", Damage::SectionHeadersPastTheEnd},
    {"SectionCountHuge", Damage::SectionCountHuge},
    {"SectionNamesIndexHuge", Damage::SectionNamesIndexHuge},
    {"SymbolTableSizeHuge", Damage::SymbolTableSizeHuge},
    {"SectionNamesPastTheirTable", Damage::SectionNamesPastTheirTable},
};

namespace {

// A read past what the file holds: the structure is not what this
// generator expects, and the damage is not made.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename Value>
Value readAt(std::string_view bytes, std::size_t at) {
    Value value{};
    if (at > bytes.size() || bytes.size() - at < sizeof value) {
        throw Unreadable{"a read past the end of the file"};
    }
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <typename Value>
void writeAt(std::string& bytes, std::size_t at, Value value) {
    if (at > bytes.size() || bytes.size() - at < sizeof value) {
        throw Unreadable{"a write past the end of the file"};
    }
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A cursor over a part of the file, reading DWARF's encodings.
class Cursor {
public:
    Cursor(std::string_view bytes, std::size_t at, std::size_t end) : bytes_{bytes}, at_{at}, end_{end} {}

    [[nodiscard]] std::size_t at() const noexcept { return at_; }
    [[nodiscard]] bool atEnd() const noexcept { return at_ >= end_; }
    void moveTo(std::size_t at) noexcept { at_ = at; }

    template <typename Value>
    Value read() {
        if (end_ - at_ < sizeof(Value) || at_ > end_) {
            throw Unreadable{"a read past the end of a DWARF structure"};
        }
        auto const value = readAt<Value>(bytes_, at_);
        at_ += sizeof value;
        return value;
    }

    void skip(std::uint64_t count) {
        if (at_ > end_ || end_ - at_ < count) {
            throw Unreadable{"a skip past the end of a DWARF structure"};
        }
        at_ += count;
    }

    std::uint64_t uleb() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            auto const byte = read<std::uint8_t>();
            if (shift < 64) {
                value |= std::uint64_t{byte & 0x7fU} << shift;
            }
            if ((byte & 0x80U) == 0) {
                return value;
            }
        }
    }

    void skipString() {
        while (read<char>() != '\0') {
        }
    }

    // DWARF's initial length: its value, and whether the unit is in the
    // 64-bit format.
    std::pair<std::uint64_t, bool> initialLength() {
        auto const short32 = read<std::uint32_t>();
        if (short32 == 0xffffffffU) {
            return {read<std::uint64_t>(), true};
        }
        return {short32, false};
    }

private:
    std::string_view bytes_;
    std::size_t at_;
    std::size_t end_;
};

// The DWARF forms this generator steps over (DWARF 5, section 7.5.6, and
// the GNU extensions GCC writes).
enum Form : std::uint64_t {
    formAddr = 0x01,
    formBlock2 = 0x03,
    formBlock4 = 0x04,
    formData2 = 0x05,
    formData4 = 0x06,
    formData8 = 0x07,
    formString = 0x08,
    formBlock = 0x09,
    formBlock1 = 0x0a,
    formData1 = 0x0b,
    formFlag = 0x0c,
    formSdata = 0x0d,
    formStrp = 0x0e,
    formUdata = 0x0f,
    formRefAddr = 0x10,
    formRef1 = 0x11,
    formRef2 = 0x12,
    formRef4 = 0x13,
    formRef8 = 0x14,
    formRefUdata = 0x15,
    formIndirect = 0x16,
    formSecOffset = 0x17,
    formExprloc = 0x18,
    formFlagPresent = 0x19,
    formStrx = 0x1a,
    formAddrx = 0x1b,
    formRefSup4 = 0x1c,
    formStrpSup = 0x1d,
    formData16 = 0x1e,
    formLineStrp = 0x1f,
    formRefSig8 = 0x20,
    formImplicitConst = 0x21,
    formLoclistx = 0x22,
    formRnglistx = 0x23,
    formRefSup8 = 0x24,
    formStrx1 = 0x25,
    formStrx2 = 0x26,
    formStrx3 = 0x27,
    formStrx4 = 0x28,
    formAddrx1 = 0x29,
    formAddrx2 = 0x2a,
    formAddrx3 = 0x2b,
    formAddrx4 = 0x2c,
    formGnuAddrIndex = 0x1f01,
    formGnuStrIndex = 0x1f02,
    formGnuRefAlt = 0x1f20,
    formGnuStrpAlt = 0x1f21,
};

// The attribute by which a definition names its declaration (DWARF 5,
// section 7.5.4: 0x47).
constexpr std::uint64_t attributeDeclaration = 0x47;

// Steps over an attribute's value of form `form`.
void skipForm(Cursor& cursor, std::uint64_t form, bool dwarf64, unsigned addressSize) {
    std::size_t const offsetSize = dwarf64 ? 8 : 4;
    // An indirect form names the value's form in front of it.
    while (form == formIndirect) {
        form = cursor.uleb();
    }
    switch (form) {
    case formFlagPresent:
    case formImplicitConst:
        return;
    case formData1:
    case formFlag:
    case formRef1:
    case formStrx1:
    case formAddrx1:
        return cursor.skip(1);
    case formData2:
    case formRef2:
    case formStrx2:
    case formAddrx2:
        return cursor.skip(2);
    case formStrx3:
    case formAddrx3:
        return cursor.skip(3);
    case formData4:
    case formRef4:
    case formRefSup4:
    case formStrx4:
    case formAddrx4:
        return cursor.skip(4);
    case formData8:
    case formRef8:
    case formRefSig8:
    case formRefSup8:
        return cursor.skip(8);
    case formData16:
        return cursor.skip(16);
    case formAddr:
        return cursor.skip(addressSize);
    case formStrp:
    case formRefAddr:
    case formSecOffset:
    case formStrpSup:
    case formLineStrp:
    case formGnuRefAlt:
    case formGnuStrpAlt:
        return cursor.skip(offsetSize);
    case formSdata:
    case formUdata:
    case formRefUdata:
    case formStrx:
    case formAddrx:
    case formLoclistx:
    case formRnglistx:
    case formGnuAddrIndex:
    case formGnuStrIndex:
        static_cast<void>(cursor.uleb());
        return;
    case formString:
        return cursor.skipString();
    case formBlock1:
        return cursor.skip(cursor.read<std::uint8_t>());
    case formBlock2:
        return cursor.skip(cursor.read<std::uint16_t>());
    case formBlock4:
        return cursor.skip(cursor.read<std::uint32_t>());
    case formBlock:
    case formExprloc:
        return cursor.skip(cursor.uleb());
    default:
        throw Unreadable{"a DWARF form this generator does not know: " + std::to_string(form)};
    }
}

// The file's header and section headers, read and written in place.
class ElfFile {
public:
    explicit ElfFile(std::string& bytes) : bytes_{&bytes} {
        if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
            bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
            throw Unreadable{"not a 64-bit little-endian ELF file"};
        }
        header_ = readAt<Elf64_Ehdr>(bytes, 0);
        if (header_.e_shentsize != sizeof(Elf64_Shdr)) {
            throw Unreadable{"section headers of an unexpected size"};
        }
    }

    [[nodiscard]] const Elf64_Ehdr& header() const noexcept { return header_; }
    void setHeader(const Elf64_Ehdr& header) {
        header_ = header;
        writeAt(*bytes_, 0, header_);
    }

    [[nodiscard]] std::size_t sectionCount() const noexcept { return header_.e_shnum; }

    [[nodiscard]] Elf64_Shdr section(std::size_t index) const {
        return readAt<Elf64_Shdr>(*bytes_, header_.e_shoff + index * sizeof(Elf64_Shdr));
    }
    void setSection(std::size_t index, const Elf64_Shdr& section) {
        writeAt(*bytes_, header_.e_shoff + index * sizeof(Elf64_Shdr), section);
    }

    [[nodiscard]] std::string nameOf(const Elf64_Shdr& section) const {
        Elf64_Shdr const names = this->section(header_.e_shstrndx);
        std::size_t const at = names.sh_offset + section.sh_name;
        if (section.sh_name >= names.sh_size || at >= bytes_->size()) {
            throw Unreadable{"a section name past the names' table"};
        }
        return std::string{bytes_->c_str() + at};
    }

    // The index of the section named `name` that the file holds; none where
    // there is none.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
        for (std::size_t index = 0; index < sectionCount(); ++index) {
            Elf64_Shdr const shown = section(index);
            if (shown.sh_type != SHT_NOBITS && nameOf(shown) == name) {
                return index;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::size_t sectionOrThrow(std::string_view name) const {
        std::optional<std::size_t> const index = find(name);
        if (!index) {
            throw Unreadable{"the file has no " + std::string{name} + " section"};
        }
        Elf64_Shdr const shown = section(*index);
        if ((shown.sh_flags & SHF_COMPRESSED) != 0) {
            throw Unreadable{std::string{name} + " is compressed already"};
        }
        if (shown.sh_offset > bytes_->size() || bytes_->size() - shown.sh_offset < shown.sh_size) {
            throw Unreadable{std::string{name} + " lies past the file's end"};
        }
        return *index;
    }

    [[nodiscard]] std::string& bytes() noexcept { return *bytes_; }
    [[nodiscard]] std::string_view view() const noexcept { return *bytes_; }

private:
    std::string* bytes_;
    Elf64_Ehdr header_{};
};

// The start of each unit of a section of units that open with DWARF's
// initial length (.debug_line, .debug_info), and where each ends.
std::vector<FileRange> unitsOf(const ElfFile& file, const Elf64_Shdr& section) {
    std::vector<FileRange> units;
    std::size_t const end = section.sh_offset + section.sh_size;
    Cursor cursor{file.view(), section.sh_offset, end};
    while (!cursor.atEnd()) {
        std::size_t const start = cursor.at();
        auto const [length, dwarf64] = cursor.initialLength();
        cursor.skip(length);
        units.push_back({start, cursor.at() - start});
    }
    return units;
}

// Where a DWARF 5 line table's header holds its directory count and its
// file name count.
struct CountPlaces {
    std::size_t directories = 0;
    std::size_t files = 0;
};

// The places of the counts in the line table at `unit`; none for a line
// table older than DWARF 5, which holds no counts.
std::optional<CountPlaces> countPlaces(std::string_view bytes, const FileRange& unit) {
    Cursor cursor{bytes, unit.offset, unit.offset + unit.size};
    auto const [length, dwarf64] = cursor.initialLength();
    if (cursor.read<std::uint16_t>() < 5) {
        return std::nullopt;
    }
    unsigned const addressSize = cursor.read<std::uint8_t>();
    cursor.skip(1);                // segment selector size
    cursor.skip(dwarf64 ? 8 : 4);  // header length
    cursor.skip(5);                // instruction length, operations, is_stmt, line base, line range
    cursor.skip(cursor.read<std::uint8_t>() - 1U);  // the standard opcodes' lengths
    CountPlaces places;
    for (std::size_t* const place : {&places.directories, &places.files}) {
        std::vector<std::uint64_t> forms;
        for (unsigned format = cursor.read<std::uint8_t>(); format > 0; --format) {
            static_cast<void>(cursor.uleb());  // the content type
            forms.push_back(cursor.uleb());
        }
        *place = cursor.at();
        for (std::uint64_t entries = cursor.uleb(); entries > 0; --entries) {
            for (std::uint64_t const form : forms) {
                skipForm(cursor, form, dwarf64, addressSize);
            }
        }
    }
    return places;
}

// The offset of the line_range byte in the line table at `unit`.
std::size_t lineRangePlace(std::string_view bytes, const FileRange& unit) {
    Cursor cursor{bytes, unit.offset, unit.offset + unit.size};
    auto const [length, dwarf64] = cursor.initialLength();
    auto const version = cursor.read<std::uint16_t>();
    if (version >= 5) {
        cursor.skip(2);  // address and segment selector sizes
    }
    cursor.skip(dwarf64 ? 8 : 4);       // header length
    cursor.skip(version >= 4 ? 4 : 3);  // instruction length, [operations,] is_stmt, line base
    return cursor.at();
}

// Writes a ULEB128 of `value` over the bytes at `at`: the entries after a
// count are the reader's to misread once the count is damaged.
void writeUleb(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (;;) {
        auto byte = static_cast<std::uint8_t>(value & 0x7fU);
        value >>= 7U;
        if (value == 0) {
            writeAt(bytes, at, byte);
            return;
        }
        writeAt(bytes, at++, static_cast<std::uint8_t>(byte | 0x80U));
    }
}

// A count that, times the 8 bytes of a pointer, wraps to 16: an array of two
// allocated for 2^61 + 2 entries.
constexpr std::uint64_t wrappingCount = (std::uint64_t{1} << 61U) + 2;

std::string damageLineTables(ElfFile& file, Damage damage) {
    Elf64_Shdr const lines = file.section(file.sectionOrThrow(".debug_line"));
    std::string& bytes = file.bytes();
    std::size_t damaged = 0;
    std::size_t const end = lines.sh_offset + lines.sh_size;
    for (FileRange const& unit : unitsOf(file, lines)) {
        switch (damage) {
        case Damage::ZeroLineRange:
            writeAt(bytes, lineRangePlace(bytes, unit), std::uint8_t{0});
            ++damaged;
            break;
        case Damage::LineTablePastItsSection: {
            constexpr std::uint64_t past = std::uint64_t{16} << 20U;
            if (readAt<std::uint32_t>(bytes, unit.offset) == 0xffffffffU) {
                writeAt(bytes, unit.offset + 4, std::uint64_t{end - unit.offset - 12 + past});
            } else {
                writeAt(bytes, unit.offset, static_cast<std::uint32_t>(end - unit.offset - 4 + past));
            }
            ++damaged;
            break;
        }
        case Damage::WrappingDirectoryCount:
        case Damage::WrappingFileCount:
            if (std::optional<CountPlaces> const places = countPlaces(bytes, unit)) {
                writeUleb(bytes,
                          damage == Damage::WrappingDirectoryCount ? places->directories : places->files,
                          wrappingCount);
                ++damaged;
            }
            break;
        default:
            return "not a line table's damage";
        }
    }
    return damaged == 0 ? "no line table of the kind to damage" : std::string{};
}

// An abbreviation: each attribute's name and form.
using Abbreviation = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::map<std::uint64_t, Abbreviation> abbreviationsAt(std::string_view bytes, const Elf64_Shdr& section,
                                                      std::uint64_t offset) {
    std::map<std::uint64_t, Abbreviation> table;
    Cursor cursor{bytes, section.sh_offset + offset, section.sh_offset + section.sh_size};
    for (std::uint64_t code = cursor.uleb(); code != 0; code = cursor.uleb()) {
        static_cast<void>(cursor.uleb());  // the tag
        cursor.skip(1);                    // whether it has children
        Abbreviation& abbreviation = table[code];
        for (;;) {
            std::uint64_t const name = cursor.uleb();
            std::uint64_t const form = cursor.uleb();
            if (name == 0 && form == 0) {
                break;
            }
            if (form == formImplicitConst) {
                static_cast<void>(cursor.uleb());  // its value, a signed LEB128 of the same bytes
            }
            abbreviation.emplace_back(name, form);
        }
    }
    return table;
}

// Points every definition's reference to its declaration at the entry that
// holds it: a function that names itself as its own declaration.
std::string damageDeclarationReferences(ElfFile& file) {
    Elf64_Shdr const info = file.section(file.sectionOrThrow(".debug_info"));
    Elf64_Shdr const abbrev = file.section(file.sectionOrThrow(".debug_abbrev"));
    std::string& bytes = file.bytes();
    std::size_t damaged = 0;
    for (FileRange const& unit : unitsOf(file, info)) {
        Cursor cursor{bytes, unit.offset, unit.offset + unit.size};
        auto const [length, dwarf64] = cursor.initialLength();
        auto const version = cursor.read<std::uint16_t>();
        unsigned addressSize = 0;
        std::uint64_t abbrevOffset = 0;
        // A copy under a name of its own: clang before 16 captures no structured
        // binding, and an init-capture of the same name shadows it.
        bool const offsetsOf64Bits = dwarf64;
        auto const offset = [&cursor, offsetsOf64Bits] {
            return offsetsOf64Bits ? cursor.read<std::uint64_t>() : cursor.read<std::uint32_t>();
        };
        if (version >= 5) {
            auto const unitType = cursor.read<std::uint8_t>();
            addressSize = cursor.read<std::uint8_t>();
            abbrevOffset = offset();
            // The type units' signature and type offset, the skeleton and
            // split units' ID (DWARF 5, section 7.5.1).
            constexpr std::uint8_t typeUnit = 2;
            constexpr std::uint8_t skeletonUnit = 4;
            constexpr std::uint8_t splitCompileUnit = 5;
            constexpr std::uint8_t splitTypeUnit = 6;
            if (unitType == typeUnit || unitType == splitTypeUnit) {
                cursor.skip(8);
                static_cast<void>(offset());
            } else if (unitType == skeletonUnit || unitType == splitCompileUnit) {
                cursor.skip(8);
            }
        } else {
            abbrevOffset = offset();
            addressSize = cursor.read<std::uint8_t>();
        }
        std::map<std::uint64_t, Abbreviation> const abbreviations =
            abbreviationsAt(bytes, abbrev, abbrevOffset);
        while (!cursor.atEnd()) {
            std::size_t const entry = cursor.at();
            std::uint64_t const code = cursor.uleb();
            if (code == 0) {
                continue;
            }
            auto const found = abbreviations.find(code);
            if (found == abbreviations.end()) {
                throw Unreadable{"an entry of an abbreviation the table does not hold"};
            }
            for (auto const& [name, form] : found->second) {
                std::size_t const at = cursor.at();
                skipForm(cursor, form, dwarf64, addressSize);
                if (name != attributeDeclaration) {
                    continue;
                }
                std::uint64_t const inUnit = entry - unit.offset;
                std::uint64_t const inSection = entry - info.sh_offset;
                if (form == formRef4) {
                    writeAt(bytes, at, static_cast<std::uint32_t>(inUnit));
                } else if (form == formRef8) {
                    writeAt(bytes, at, inUnit);
                } else if (form == formRefAddr && dwarf64) {
                    writeAt(bytes, at, inSection);
                } else if (form == formRefAddr) {
                    writeAt(bytes, at, static_cast<std::uint32_t>(inSection));
                } else {
                    continue;
                }
                ++damaged;
            }
        }
    }
    return damaged == 0 ? "no reference to a declaration of a form this generator rewrites" : std::string{};
}

// .debug_info rewritten in place as one DWARF 5 unit whose range holds all
// code, its line table the first, and under it lexical blocks each inside
// the one before, as deep as the section's bytes go; .debug_abbrev's start
// rewritten as the two abbreviations they use. A reader that walks the
// entries by recursion needs a frame for each level.
std::string nestDeeply(ElfFile& file) {
    Elf64_Shdr const info = file.section(file.sectionOrThrow(".debug_info"));
    Elf64_Shdr const abbrev = file.section(file.sectionOrThrow(".debug_abbrev"));
    // Code 1: a compile unit with children, its low_pc (addr), high_pc
    // (data8, a length), stmt_list (sec_offset) and name (string). Code 2: a
    // lexical block with children and no attributes.
    constexpr std::array<char, 19> abbreviations{0x01, 0x11, 0x01, 0x11, 0x01, 0x12, 0x07, 0x10, 0x17, 0x03,
                                                 0x08, 0x00, 0x00, 0x02, 0x0b, 0x01, 0x00, 0x00, 0x00};
    std::string unit;
    auto const append = [&unit](auto value) {
        unit.append(sizeof value, '\0');
        std::memcpy(unit.data() + unit.size() - sizeof value, &value, sizeof value);
    };
    append(static_cast<std::uint32_t>(info.sh_size - 4));  // unit length
    append(std::uint16_t{5});                              // version
    append(std::uint8_t{1});                               // DW_UT_compile
    append(std::uint8_t{8});                               // address size
    append(std::uint32_t{0});                              // abbreviations' offset
    append(std::uint8_t{1});
    append(std::uint64_t{0});                   // low_pc
    append(std::uint64_t{0x7fffffffffffffff});  // high_pc, as a length
    append(std::uint32_t{0});                   // stmt_list
    unit += "deep";
    unit += '\0';  // the name's end
    if (info.sh_size > 0xffffffff || info.sh_size < unit.size() + 2 ||
        abbrev.sh_size < abbreviations.size()) {
        return "the sections' sizes leave no room for the nesting";
    }
    std::size_t const depth = (info.sh_size - unit.size()) / 2;
    unit.append(depth, '\x02');
    unit.resize(info.sh_size, '\0');
    std::string& bytes = file.bytes();
    bytes.replace(info.sh_offset, info.sh_size, unit);
    bytes.replace(abbrev.sh_offset, abbreviations.size(), abbreviations.data(), abbreviations.size());
    return {};
}

// A zlib stream that inflates to `bytes` zero bytes, in one block of
// DEFLATE's fixed codes (RFC 1950 and 1951): a literal zero, then copies of
// 258 bytes from one back, 13 bits each, about 1:160.
std::string zerosInflatingTo(std::uint64_t bytes) {
    std::string stream{"\x78\x01", 2};
    std::uint64_t pending = 0;
    unsigned pendingBits = 0;
    auto const put = [&](std::uint64_t value, unsigned bits) {
        pending |= value << pendingBits;
        pendingBits += bits;
        while (pendingBits >= 8) {
            stream += static_cast<char>(pending & 0xffU);
            pending >>= 8U;
            pendingBits -= 8;
        }
    };
    // Huffman codes go most significant bit first.
    auto const code = [&](std::uint64_t value, unsigned bits) {
        for (unsigned bit = bits; bit-- > 0;) {
            put((value >> bit) & 1U, 1);
        }
    };
    put(1, 1);      // the final block
    put(1, 2);      // of fixed codes
    code(0x30, 8);  // the literal 0
    constexpr std::uint64_t longest = 258;
    for (std::uint64_t copies = (bytes - 1) / longest; copies > 0; --copies) {
        code(0xc5, 8);  // length 258 (code 285)
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    if (pendingBits > 0) {
        put(0, 8 - pendingBits);
    }
    std::uint64_t const inflated = 1 + (bytes - 1) / longest * longest;
    // Adler-32 of that many zeros: its low sum stays 1, its high one adds
    // the 1 at each byte.
    constexpr std::uint64_t modulus = 65521;
    auto const adler = static_cast<std::uint32_t>(((inflated % modulus) << 16U) | 1U);
    for (unsigned shift = 32; shift > 0; shift -= 8) {
        stream += static_cast<char>((adler >> (shift - 8)) & 0xffU);
    }
    return stream;
}

// .debug_info replaced by a zlib-compressed section at the file's end that
// claims 4 GiB and inflates to 256 MiB of zeros.
std::string makeCompressionBomb(ElfFile& file) {
    std::size_t const index = file.sectionOrThrow(".debug_info");
    Elf64_Shdr section = file.section(index);
    Elf64_Chdr const claim{ELFCOMPRESS_ZLIB, 0, std::uint64_t{4} << 30U, 1};
    std::string& bytes = file.bytes();
    bytes.resize((bytes.size() + 7) / 8 * 8);
    section.sh_offset = bytes.size();
    bytes.resize(bytes.size() + sizeof claim);
    writeAt(bytes, section.sh_offset, claim);
    bytes += zerosInflatingTo(std::uint64_t{256} << 20U);
    section.sh_size = bytes.size() - section.sh_offset;
    section.sh_flags |= SHF_COMPRESSED;
    section.sh_addralign = 8;
    file.setSection(index, section);
    return {};
}

std::string damageSectionHeaders(ElfFile& file, Damage damage) {
    Elf64_Ehdr header = file.header();
    switch (damage) {
    case Damage::SectionHeadersPastTheEnd:
        header.e_shoff = std::uint64_t{1} << 40U;
        file.setHeader(header);
        return {};
    case Damage::SectionCountHuge:
        header.e_shnum = 0xffff;
        file.setHeader(header);
        return {};
    case Damage::SectionNamesIndexHuge:
        header.e_shstrndx = 0x7fff;
        file.setHeader(header);
        return {};
    case Damage::SymbolTableSizeHuge: {
        std::size_t const index = file.sectionOrThrow(".symtab");
        Elf64_Shdr section = file.section(index);
        section.sh_size = std::uint64_t{1} << 40U;
        file.setSection(index, section);
        return {};
    }
    case Damage::SectionNamesPastTheirTable:
        for (std::size_t index = 0; index < file.sectionCount(); ++index) {
            Elf64_Shdr section = file.section(index);
            section.sh_name = 0xfffffff0U;
            file.setSection(index, section);
        }
        return {};
    default:
        return "not a section header's damage";
    }
}

std::string sectionAtOffsetZero(ElfFile& file, std::string_view name) {
    std::size_t const index = file.sectionOrThrow(name);
    Elf64_Shdr section = file.section(index);
    section.sh_offset = 0;
    file.setSection(index, section);
    return {};
}

}  // namespace

std::string applyDamage(std::string& image, Damage damage) {
    try {
        ElfFile file{image};
        switch (damage) {
        case Damage::DebugInfoAtOffsetZero:
            return sectionAtOffsetZero(file, ".debug_info");
        case Damage::DebugLineAtOffsetZero:
            return sectionAtOffsetZero(file, ".debug_line");
        case Damage::ZeroLineRange:
        case Damage::LineTablePastItsSection:
        case Damage::WrappingDirectoryCount:
        case Damage::WrappingFileCount:
            return damageLineTables(file, damage);
        case Damage::DeclarationCycle:
            return damageDeclarationReferences(file);
        case Damage::DeepNesting:
            return nestDeeply(file);
        case Damage::CompressionBomb:
            return makeCompressionBomb(file);
        case Damage::SectionHeadersPastTheEnd:
        case Damage::SectionCountHuge:
        case Damage::SectionNamesIndexHuge:
        case Damage::SymbolTableSizeHuge:
        case Damage::SectionNamesPastTheirTable:
            return damageSectionHeaders(file, damage);
        }
        return "an unknown kind of damage";
    } catch (const Unreadable& unreadable) {
        return unreadable.what();
    }
}

std::vector<FileRange> debugSections(std::string_view image) {
    std::vector<FileRange> ranges;
    try {
        std::string copy{image};
        ElfFile const file{copy};
        for (std::size_t index = 0; index < file.sectionCount(); ++index) {
            Elf64_Shdr const section = file.section(index);
            if (section.sh_type != SHT_NOBITS && file.nameOf(section).starts_with(".debug_") &&
                section.sh_size > 0 && section.sh_offset <= image.size() &&
                image.size() - section.sh_offset >= section.sh_size) {
                ranges.push_back({section.sh_offset, section.sh_size});
            }
        }
    } catch (const Unreadable&) {
        return {};
    }
    return ranges;
}

std::string buildIdHex(std::string_view image) {
    try {
        std::string copy{image};
        ElfFile const file{copy};
        std::optional<std::size_t> const index = file.find(".note.gnu.build-id");
        if (!index) {
            return {};
        }
        Elf64_Shdr const section = file.section(*index);
        auto const note = readAt<Elf64_Nhdr>(image, section.sh_offset);
        if (note.n_type != NT_GNU_BUILD_ID || note.n_namesz != 4) {
            return {};
        }
        std::size_t const at = section.sh_offset + sizeof note + 4;
        std::string hex;
        for (std::size_t byte = 0; byte < note.n_descsz; ++byte) {
            constexpr std::string_view digits{"0123456789abcdef"};
            auto const value = readAt<std::uint8_t>(image, at + byte);
            hex += digits[value >> 4U];
            hex += digits[value & 15U];
        }
        return hex;
    } catch (const Unreadable&) {
        return {};
    }
}

}  // namespace hello::test
