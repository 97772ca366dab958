#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "driver/converter_arguments.hpp"
#include "driver/run_texts.hpp"
#include "reader/base/diagnostics.hpp"

namespace d3plot {
class HeaderParser;
}

namespace app {

class EarlierRun;

// The body of a conversion of a three-dimensional model whose control words `header` has read and
// accepted: reads the database, reports what it found and, unless `args.dry`, writes every selected
// state of every grid through one exporter. Returns the number of states the database holds.
// Errors are exceptions; a set `cancelFlag` stops the run with "Cancelled". Output written before
// an error stays on disk, with every XDMF document completed. Warnings, notes and the export's
// progress go to `diagnostics`. A run that writes goes onto the base `earlier` holds, which says
// what becomes of the files an earlier run left there; a dry run needs none.
uint64_t convert3d(std::filesystem::path d3plotname, const AnnotationInfo& info, ConverterArguments args,
                   d3plot::HeaderParser& header, std::ostream& report, const std::atomic<bool>& cancelFlag,
                   kvbase::utility::Diagnostics& diagnostics, EarlierRun* earlier);

// A refusal of what the database holds, naming the database: `text` as it stands when it names a
// file of the family already (in single quotes), else `text` + " (in '<root>', <size> bytes)".
std::string namingDatabase(const std::string& text, const std::filesystem::path& root);

}  // namespace app
