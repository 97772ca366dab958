#include "driver/process.hpp"

#include <stdexcept>
#include <string>

#include <mirovell/build_settings.hpp>

#include "driver/convert3d.hpp"
#include "reader/control_word_rules.hpp"
#include "reader/control_words.hpp"

namespace app {

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report) {
  const std::atomic<bool> neverCancelled{false};
  return process(std::move(d3plotname), info, std::move(args), report, neverCancelled);
}

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report, const std::atomic<bool>& cancelFlag) {
  d3plot::HeaderParser header(d3plotname);
  const int64_t inum = header.header().INUM;
  if (inum != 1)
    throw std::runtime_error("Input (INUM = " + std::to_string(inum) + ") is not a valid d3plot file." +
                             " Contact " + mirovell::build::vendorContactEmail + " for further information.");
  if (args.verbose) {
    header.print(report);
    report << '\n' << std::flush;
  }
  if (d3plot::numDim(header.header()) == 2)
    throw std::runtime_error(std::string("process::Dim=2 is currently not supported.") + " Contact " +
                             mirovell::build::vendorContactEmail + " for further information!");
  return convert3d(d3plotname, info, std::move(args), header, report, cancelFlag);
}

}  // namespace app
