#pragma once
#include <filesystem>
#include <memory>

#include "driver/converter_arguments.hpp"

namespace CLI {
class App;
}

namespace app {

// The console command line on top of CLI11: one positional d3plot file and thirteen options bound
// to a `ConverterArguments` record. Help requests and command-line errors leave `parse` as CLI11's
// parse-error exceptions; `main` hands them to the library's exit routine through `app()`.
class CommandLineParser {
 public:
  CommandLineParser();
  ~CommandLineParser();
  CommandLineParser(const CommandLineParser&) = delete;
  CommandLineParser& operator=(const CommandLineParser&) = delete;

  ConverterArguments parse(const std::filesystem::path& programName, int argc, const char* const* argv);
  CLI::App& app();

 private:
  void makeApp_(const std::filesystem::path& programName);

  std::unique_ptr<CLI::App> app_;
  ConverterArguments args_;
  std::string d3plotname_;
};

}  // namespace app
