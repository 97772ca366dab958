#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>

#include "driver/converter_arguments.hpp"
#include "driver/run_texts.hpp"
#include "reader/base/diagnostics.hpp"

namespace app {

// Converts (or, with `dry`, inspects) the d3plot database at `d3plotname` and returns the number
// of states its state index holds. Errors are exceptions; `cancelFlag` is only read, and a set
// flag stops the conversion with "Cancelled". Warnings, notes and the export's progress go to
// `diagnostics` (see Diagnostics for when each is called); the forms without it use
// kvbase::utility::standardDiagnostics(), the console's streams.
uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report);
uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report, const std::atomic<bool>& cancelFlag);
uint64_t process(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                 std::ostream& report, const std::atomic<bool>& cancelFlag, kvbase::utility::Diagnostics& diagnostics);

}  // namespace app
