#pragma once
// One fuzz input as a d3plot family on disk: the bytes up to the first separator become the root
// file `d3plot`, each later run of bytes the family file d3plot01, d3plot02, ... so that a single
// input also reaches the state index across files and the reads of continuation files.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace mirovell::fuzz {

// Eight bytes that no seed holds by chance: a word-aligned split in either word size.
inline constexpr std::string_view familySeparator = "#D3FAM#\n";
// More pieces than this are joined into the last family file.
inline constexpr std::size_t maxFamilyFiles = 4;

// The pieces of an input: the root first, then the family files in order.
std::vector<std::span<const std::byte>> splitFamily(std::span<const std::byte> input);

// The input that splitFamily turns back into these pieces.
std::vector<std::byte> joinFamily(const std::vector<std::vector<std::byte>>& files);

// Writes the pieces into dir (which is emptied first) and returns the root file's path.
std::filesystem::path writeFamily(const std::filesystem::path& dir, std::span<const std::byte> input);

}  // namespace mirovell::fuzz
