// The images the build made, each read once per test program.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "flashalgo/tools/elf32.h"

namespace flashalgo {

// A file that cannot be read fails the test and yields an empty image, so
// the checks that follow report what is missing instead of crashing.
inline const ElfFile& Image(const std::string& path) {
    static std::map<std::string, ElfFile> cache;
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    std::string error;
    auto file = ElfFile::Load(path, error);
    if (!file) {
        ADD_FAILURE() << error;
        file = ElfFile();
    }
    return cache.emplace(path, std::move(*file)).first->second;
}

}  // namespace flashalgo
