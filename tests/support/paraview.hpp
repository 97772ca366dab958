#pragma once
// Opening written XDMF documents with ParaView's readers, where ParaView is installed (Debian
// package paraview): tests/writer/paraview_check.py runs under pvpython or pvbatch and prints
// what the reader shows as one JSON line.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace mirovell::test {

// pvpython, else pvbatch; empty when ParaView is not installed.
std::filesystem::path findParaView();

struct ParaViewCheck {
  int status = -1;      // the script's exit status
  std::string out, err;
  nlohmann::json result;  // the last line of `out` that is a JSON object (ParaView may print more); null without
};

// Runs the check script with the reader ("XDMFReader", "Xdmf3ReaderS", ...) over every step of
// the document (--steps 0 -1), in the document's folder.
ParaViewCheck checkWithParaView(const std::filesystem::path& paraview, const std::string& reader,
                                const std::filesystem::path& document);

}  // namespace mirovell::test
