#include "reader/base/run_info.hpp"

#include "mirovell/build_version.hpp"

namespace app {

namespace {
// The compiler gives "Mmm dd yyyy" (day padded with a blank) and "hh:mm:ss", the forms the banner wants.
constexpr char compiledDate[] = __DATE__;
constexpr char compiledTime[] = __TIME__;
}  // namespace

const std::string_view version = mirovell::build::version;
const std::string_view branch = mirovell::build::branch;
const std::string_view commit = mirovell::build::commit;

std::string_view buildDate() { return compiledDate; }
std::string_view buildTime() { return compiledTime; }

}  // namespace app
