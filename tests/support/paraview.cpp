/*
 * Looks for a ParaView interpreter at two fixed paths, runs the check script on a document through
 * runProcess, and turns what it prints into a status, texts and parsed JSON.
 */
#include "tests/support/paraview.hpp"

#include <chrono>
#include <sstream>

#include "tests/support/process_runner.hpp"

namespace mirovell::test {

std::filesystem::path findParaView() {
  for (const char* candidate : {"/usr/bin/pvpython", "/usr/bin/pvbatch"})
    if (std::filesystem::exists(candidate)) return candidate;
  return {};
}

ParaViewCheck checkWithParaView(const std::filesystem::path& paraview, const std::string& reader,
                                const std::filesystem::path& document) {
  const std::filesystem::path script = std::filesystem::path(MIROVELL_SOURCE_DIR) / "tests/writer/paraview_check.py";
  ProcessOptions options;
  options.workDir = document.parent_path();
  options.timeout = std::chrono::seconds(600);
  const ProcessResult run =
      runProcess(paraview, {script.string(), reader, document.string(), "--steps", "0", "-1"}, options);
  ParaViewCheck check;
  // A run stopped at the time limit gives -1 here, not the 137 (128 + SIGKILL's 9) that runProcess
  // derives from the kill.
  check.status = run.timedOut ? -1 : run.status;
  check.out = run.out;
  check.err = run.err;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '{') check.result = nlohmann::json::parse(line);
  return check;
}

}  // namespace mirovell::test
