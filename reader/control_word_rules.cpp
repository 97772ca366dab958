/*
 * Derives counts, flags and texts from the control words of a HeaderData. The rules keep no state
 * and read the header they are given; some build on others, as the ISTRN variants do on
 * strainBase, which in turn asks numIntegrationPoints. Arithmetic that raw control words could
 * overflow goes through add, sub and mul, which throw with the rule's name and both operands.
 * Several rules also throw when the header holds values they cannot interpret.
 */
#include "reader/control_word_rules.hpp"

#include <stdexcept>

#include "mirovell/build_settings.hpp"
#include "reader/base/utility.hpp"

namespace d3plot {
namespace {

// Corrupt control words must not overflow (undefined behaviour); they are refused instead.
std::int64_t add(const char* rule, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    throw std::runtime_error(std::string(rule) + ": control words out of range (" + std::to_string(a) + " + " +
                             std::to_string(b) + ")");
  }
  return r;
}
std::int64_t sub(const char* rule, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    throw std::runtime_error(std::string(rule) + ": control words out of range (" + std::to_string(a) + " - " +
                             std::to_string(b) + ")");
  }
  return r;
}
std::int64_t mul(const char* rule, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    throw std::runtime_error(std::string(rule) + ": control words out of range (" + std::to_string(a) + " x " +
                             std::to_string(b) + ")");
  }
  return r;
}

}  // namespace

std::int64_t IOSOL_::operator()(const HeaderData& h, std::int64_t i) const {
  if (i != 0 && i != 1) {
    throw std::runtime_error("d3plot::IOSOL: " + std::string("No IOSOL for integer '") +
                             std::to_string(i) + "'.");
  }
  const auto v = h.IOSHL[static_cast<std::size_t>(i)];
  return (v == 999 || v == 1000) ? 1 : 0;
}

std::int64_t IOSHL_::operator()(const HeaderData& h, std::int64_t i) const {
  if (i < 0 || i > 3) {
    throw std::out_of_range("d3plot::IOSHL: no IOSHL word " + std::to_string(i) + " (expected 0 to 3)");
  }
  return h.IOSHL[static_cast<std::size_t>(i)] == 1000 ? 1 : 0;
}

std::int64_t NumIntegrationPoints::operator()(const HeaderData& h) const {
  // The magnitude is taken with sub because negating the most negative 64-bit value would
  // overflow. MAXINT 5 and -5 both give 5; -10005 gives 10005 - 10000 = 5.
  const std::int64_t m = h.MAXINT < 0 ? sub("d3plot::numIntegrationPoints", 0, h.MAXINT) : h.MAXINT;
  return h.MAXINT < -10000 ? m - 10000 : m;
}

std::int64_t MDLOPT_::operator()(const HeaderData& h) const {
  if (h.MAXINT >= 0) return 0;
  // -10000 itself still gives 1; the second option starts at -10001.
  return h.MAXINT < -10000 ? 2 : 1;
}

std::int64_t ValuesPerSolid::operator()(const HeaderData& h) const {
  const char* rule = "d3plot::valuesPerSolid";
  // With both flags 1 and NEIPH 2, p is 6 + 1 + 2 = 9 and the limit is 72: NV3D 72 or more is
  // returned as it stands, a smaller one is replaced by 9.
  const std::int64_t p = add(rule, 6 * IOSOL(h, 0) + IOSOL(h, 1), h.NEIPH);
  return h.NV3D >= mul(rule, 8, p) ? h.NV3D : p;
}

std::int64_t NEIPB_::operator()(const HeaderData& h) const {
  if (h.EXTRA != 0) {
    throw std::runtime_error(std::string("d3plot::NEIPB:") +
                             " Header contains EXTRA data. This is not yet supported." + " Contact " +
                             mirovell::build::vendorContactEmail + " for further information.");
  }
  return 0;
}

std::int64_t NUMRBS_::operator()(const HeaderData& h) const {
  if (h.NGLBV <= 6) return 0;
  if ((h.NGLBV - 6) % 7 != 0) {
    throw std::runtime_error(std::string("d3plot::NUMRBS:") + " inconsistent NGLBV input '(" +
                             std::to_string(h.NGLBV) + " - 6)/7' is not an integer");
  }
  const char* rule = "d3plot::NUMRBS";
  std::int64_t r = (h.NGLBV - 6) / 7;
  // NGLBV 76 gives (76 - 6) / 7 = 10; if the four counts add up to 8, 2 remain. The counts come
  // straight from the header, so a negative difference is possible and is refused below.
  for (std::int64_t n : {h.NUMMATT, h.NUMMAT4, h.NUMMAT2, h.NUMMAT8}) r = sub(rule, r, n);
  if (r < 0) {
    throw std::runtime_error(std::string("d3plot::NUMRBS:") +
                             " Cannot determine no. of rigid walls. Inconsistent negative" +
                             " value obtained (=" + std::to_string(r) + ")");
  }
  return r;
}

namespace {
std::int64_t strainBase(const HeaderData& h) {
  if (h.IDTDT >= 100) {
    throw std::runtime_error(std::string("d3plot::ISTRN:") + " IDTDT >= 100. No rule for computing ISTRN");
  }
  const char* rule = "d3plot::ISTRN";
  const std::int64_t ip = numIntegrationPoints(h);
  // With 3 integration points, both words at 1000 and NEIPS 2 this is 3 * (6 + 1 + 2) = 27. Only
  // 1000 counts here; 999 adds nothing, unlike in IOSOL.
  return mul(rule, ip, add(rule, 6 * (h.IOSHL[0] == 1000) + (h.IOSHL[1] == 1000), h.NEIPS));
}
}  // namespace

std::int64_t ISTRN_::operator()(const HeaderData& h, ThickShellsTag) const {
  const std::int64_t q = strainBase(h);
  return sub("d3plot::ISTRN", h.NV3DT, q) > 1 ? 1 : 0;
}

std::int64_t ISTRN_::operator()(const HeaderData& h, ShellsTag) const {
  const std::int64_t q = strainBase(h);
  const std::int64_t rest = sub("d3plot::ISTRN", h.NV2D, q);
  // Continuing with 27 from strainBase: NV2D 45 leaves 18, minus 8 + 4 leaves 6, so the result is
  // 1; NV2D 39 leaves 0 and gives 0. A remainder of 1 gives 0 too.
  return sub("d3plot::ISTRN", rest, 8 * (h.IOSHL[2] == 1000) + 4 * (h.IOSHL[3] == 1000)) > 1 ? 1 : 0;
}

std::string PrecisionName::operator()(const HeaderData& h) const {
  return h.wordSize == 4 ? "single precision" : h.wordSize == 8 ? "double precision" : "UNKNOWN precision";
}

std::string CreationDate::operator()(const HeaderData& h) const {
  return kvbase::utility::trimRight(runtimeText(h.runtime));
}

}  // namespace d3plot
