#include "tests/fuzz/fuzz_input.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace mirovell::fuzz {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) throw std::runtime_error("mirovell::fuzz::writeFile: cannot create " + path.string());
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
    throw std::runtime_error("mirovell::fuzz::writeFile: cannot write " + path.string());
  if (std::fclose(f.release()) != 0)
    throw std::runtime_error("mirovell::fuzz::writeFile: cannot close " + path.string());
}

std::span<const std::byte> separatorBytes() {
  return std::as_bytes(std::span(familySeparator.data(), familySeparator.size()));
}

}  // namespace

std::vector<std::span<const std::byte>> splitFamily(std::span<const std::byte> input) {
  const auto sep = separatorBytes();
  std::vector<std::span<const std::byte>> pieces;
  auto rest = input;
  while (pieces.size() < maxFamilyFiles) {
    const auto at = std::search(rest.begin(), rest.end(), sep.begin(), sep.end());
    if (at == rest.end()) break;
    const auto n = static_cast<std::size_t>(at - rest.begin());
    pieces.push_back(rest.first(n));
    rest = rest.subspan(n + sep.size());
  }
  pieces.push_back(rest);
  return pieces;
}

std::vector<std::byte> joinFamily(const std::vector<std::vector<std::byte>>& files) {
  std::vector<std::byte> out;
  const auto sep = separatorBytes();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out.insert(out.end(), sep.begin(), sep.end());
    out.insert(out.end(), files[i].begin(), files[i].end());
  }
  return out;
}

std::filesystem::path writeFamily(const std::filesystem::path& dir, std::span<const std::byte> input) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
  const auto pieces = splitFamily(input);
  const std::filesystem::path root = dir / "d3plot";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string name = "d3plot";
    if (i > 0) name += (i < 10 ? "0" : "") + std::to_string(i);
    writeFile(dir / name, pieces[i]);
  }
  return root;
}

}  // namespace mirovell::fuzz
