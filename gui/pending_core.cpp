// Stands in for the conversion body while it is not part of the build: every conversion fails
// with this message, and the rest of the program works.
#include <stdexcept>

#include "driver/process.hpp"

namespace app {

uint64_t process(std::filesystem::path, const AnnotationInfo&, ConverterArguments, std::ostream&,
                 const std::atomic<bool>&) {
  throw std::runtime_error("process: the conversion core is not part of this build");
}

uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report) {
  const std::atomic<bool> cancel{false};
  return process(std::move(d3plotname), info, std::move(args), report, cancel);
}

}  // namespace app
