// A command that writes a damaged copy of an ELF file, by the kind's name:
// for a run by hand of what the damaged debug data tests make.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "damage/elf_damage.hpp"
#include "harness/text.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: hello_damage_elf KIND INPUT OUTPUT\nkinds:";
        for (hello::test::DamageKind const& kind : hello::test::damageKinds) {
            std::cerr << ' ' << kind.name;
        }
        std::cerr << '\n';
        return 2;
    }
    std::string_view const wanted{argv[1]};
    for (hello::test::DamageKind const& kind : hello::test::damageKinds) {
        if (wanted != kind.name) {
            continue;
        }
        bool opened = false;
        std::string image = hello::test::readFile(argv[2], &opened);
        if (!opened) {
            std::cerr << "cannot read " << argv[2] << '\n';
            return 1;
        }
        if (std::string const why = hello::test::applyDamage(image, kind.damage); !why.empty()) {
            std::cerr << "cannot damage " << argv[2] << " so: " << why << '\n';
            return 1;
        }
        std::ofstream output{argv[3], std::ios::binary | std::ios::trunc};
        output.write(image.data(), static_cast<std::streamsize>(image.size()));
        output.close();
        if (!output) {
            std::cerr << "cannot write " << argv[3] << '\n';
            return 1;
        }
        return 0;
    }
    std::cerr << "no kind of damage named " << wanted << '\n';
    return 2;
}
