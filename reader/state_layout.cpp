#include "reader/state_layout.hpp"

#include <array>
#include <numeric>
#include <stdexcept>
#include <string>

#include "mirovell/build_settings.hpp"
#include "reader/control_word_rules.hpp"

namespace d3plot::detail {

namespace {

std::string str(std::int64_t v) { return std::to_string(v); }

// The three layers of a three-point shell, in file order.
constexpr std::array<const char*, 3> layerNames{"mid", "inner", "outer"};

// Shell force and moment resultants (IOSHL(3)), in file order.
constexpr std::array<const char*, 8> shellResultants{"Mx", "My", "Mxy", "Qx", "Qy", "Nx", "Ny", "Nxy"};

constexpr std::array<const char*, 6> beamResultants{"Axial force",      "S shear resultant",
                                                    "T shear resultant", "S bending moment",
                                                    "T bending moment",  "Torsional resultant"};
// The five words of a beam integration point, in file order. The order is the one the data
// show: the point mean of word 0 times the cross-section area is the axial force, words 1 and 2
// follow the s- and t-shear resultants.
constexpr std::array<const char*, 5> beamPointValues{"Axial stress", "RS shear stress", "TR shear stress",
                                                     "Plastic strain", "Axial strain"};

std::int64_t sumWords(const std::vector<LayoutField>& fields) {
  std::int64_t n = 0;
  for (const auto& f : fields) n += f.components;
  return n;
}

// The words of a thick shell in file order: stress and effective plastic strain of each layer,
// with `strains` the strain tensors of the inner and outer surface, then the strain energy density.
std::vector<LayoutField> thickShellFields(bool strains) {
  std::vector<LayoutField> fields;
  for (const char* layer : layerNames) {
    fields.push_back({std::string("Stress(") + layer + ")", 6});
    fields.push_back({std::string("EffPlasticStrain(") + layer + ")", 1});
  }
  if (strains) {
    fields.push_back({"Strain(inner)", 6});
    fields.push_back({"Strain(outer)", 6});
  }
  fields.push_back({"StrainEnergyDensity", 1});
  return fields;
}

constexpr const char* thickShellDeletionTable = "NELT_DELETION_TABLE";

SectionLayout section(std::string what, std::int64_t refDim, std::int64_t count) {
  SectionLayout s;
  s.what = std::move(what);
  s.center = Center::Cell;
  s.refDim = refDim;
  s.count = count;
  return s;
}

}  // namespace

std::int64_t SectionLayout::wordsPerEntity() const { return sumWords(fields); }

std::int64_t SectionLayout::words() const {
  std::int64_t n = 0;
  if (count < 0 || __builtin_mul_overflow(count, wordsPerEntity(), &n)) {
    throw std::runtime_error("d3plot::StateParser: " + std::to_string(count) + " " + what +
                             " of " + std::to_string(wordsPerEntity()) +
                             " words each cannot be the size of a state section");
  }
  return n;
}

std::string gpPrefix(std::int64_t k) { return "GP" + str(k) + "_"; }

std::int64_t nodalWordsPerNode(const std::vector<LayoutField>& nodal) { return sumWords(nodal); }

std::vector<LayoutField> nodalLayout(const HeaderData& h) {
  std::vector<LayoutField> out;
  if (h.IU != 0) out.push_back({"DeformedState", 3});
  if (h.IT != 0) {
    // IT mod 10 says which temperature words a node has, IT >= 10 adds the mass-scaling word.
    if (h.IT < 0 || h.IT >= 20 || h.IT % 10 > 3) {
      throw std::runtime_error("d3plot::StateParser::parseNodalData_: temperature flag IT = " +
                               str(h.IT) + " is not supported (IT mod 10 must be 0 to 3 and IT below 20)");
    }
    switch (h.IT % 10) {
      case 1: out.push_back({"Temperature", 1}); break;
      case 2:
        out.push_back({"Temperature", 1});
        out.push_back({"Nodal heat flux", 3});
        break;
      case 3:
        out.push_back({"Temperature(layers)", 3});
        out.push_back({"Nodal heat flux", 3});
        break;
      default: break;
    }
    if (h.IT >= 10) out.push_back({"Mass scaling", 1});
  }
  if (h.IV != 0) out.push_back({h.NGLBV >= 6 ? "Velocity" : "Heat flux", 3});
  if (h.IA != 0) out.push_back({"Acceleration", 3});
  return out;
}

SectionLayout solidLayout(const HeaderData& h) {
  SectionLayout s = section("solids", 3, h.numSolids());
  if (h.NEIPH < 0) {
    throw std::runtime_error("d3plot::StateParser::parseElementNEL8Data_: NEIPH = " + str(h.NEIPH) +
                             " is negative");
  }
  const std::int64_t io0 = IOSOL(h, 0), io1 = IOSOL(h, 1);
  // The words of a point are counted before any field is named: a corrupt NEIPH must be refused
  // by the comparison with NV3D, not by the allocation of its names.
  std::int64_t w = 0;
  if (__builtin_add_overflow(6 * io0 + io1, h.NEIPH, &w)) {
    throw std::runtime_error("d3plot::StateParser::parseElementNEL8Data_: NEIPH = " + str(h.NEIPH) +
                             " extra values per integration point do not fit NV3D = " + str(h.NV3D));
  }

  std::int64_t g = -1;
  if (w == 0) {
    if (h.NV3D == 0) g = 0;
  } else if (h.NV3D == w) {
    g = 1;
  } else if (h.NV3D / 8 >= w && h.NV3D % w == 0) {
    g = h.NV3D / w;
  }
  if (g < 0 && w == 0) {
    throw std::runtime_error("d3plot::StateParser::parseElementNEL8Data_: NV3D = " + str(h.NV3D) +
                             " words per solid, but a solid has no values (IOSOL(0) = 0, IOSOL(1) = 0, NEIPH = 0)");
  }
  if (g < 0) {
    throw std::runtime_error(
        "d3plot::StateParser::parseElementNEL8Data_: NV3D = " + str(h.NV3D) +
        " words per solid do not match the solid layout of " + str(w) +
        " words per integration point (6 x IOSOL(0) = " + str(6 * io0) + ", IOSOL(1) = " + str(io1) +
        ", NEIPH = " + str(h.NEIPH) + "): NV3D must be " + str(w) + " or a multiple of it of at least " +
        (w <= INT64_MAX / 8 ? str(8 * w) : std::string("8 x that")));
  }
  std::vector<LayoutField> point;
  if (io0 != 0) point.push_back({"Stress", 6});
  if (io1 != 0) point.push_back({"PlasticStrain", 1});
  // Six extra values are the true strain tensor; any other count is exported value by value, so
  // that every word of the point lands in a field.
  if (h.NEIPH == 6) {
    point.push_back({"TrueStrain(NEIPH)", 6});
  } else {
    for (std::int64_t j = 1; j <= h.NEIPH; ++j) point.push_back({"History var(" + str(j) + ")", 1});
  }
  for (std::int64_t k = 0; k < g; ++k) {
    for (const auto& f : point) s.fields.push_back({(g > 1 ? gpPrefix(k) : std::string()) + f.name, f.components});
  }
  return s;
}

SectionLayout thickShellLayout(const HeaderData& h) {
  if (h.NEIPS != 0) {
    throw std::runtime_error(std::string("d3plot::StateParser::parseElementData_:") +
                             " NEIPS != 0 is not yet supported. Contact " +
                             mirovell::build::vendorContactEmail);
  }
  SectionLayout s = section("thick shells", 3, h.numThickShells());
  const std::int64_t base = sumWords(thickShellFields(false));
  const std::int64_t withStrains = sumWords(thickShellFields(true));
  if (h.NV3DT != base && h.NV3DT != withStrains) {
    throw std::runtime_error("d3plot::StateParser::parseElementNELTData_: NV3DT = " + str(h.NV3DT) +
                             " words per thick shell do not match the thick-shell layout of " +
                             str(base) + " words (" + str(withStrains) + " with strains)");
  }
  s.fields = thickShellFields(h.NV3DT == withStrains);
  return s;
}

SectionLayout beamLayout(const HeaderData& h, std::int64_t NEIPB) {
  SectionLayout s = section("beams", 1, h.numBeams());
  // NEIPB is compared with NV1D before it is multiplied, so a corrupt word cannot overflow.
  const bool counted = NEIPB >= 0 && h.NV1D >= 6 && NEIPB <= (h.NV1D - 6) / 3;
  const std::int64_t rest = counted ? h.NV1D - 3 * NEIPB - 6 : -1;
  if (!counted || rest % (NEIPB + 5) != 0) {
    throw std::runtime_error(std::string("d3plot::StateParser::parseElementNEL2Data_:") +
                             " Could not compute the no. of Gaussian points");
  }
  const std::int64_t b = rest / (NEIPB + 5);
  for (const char* r : beamResultants) s.fields.push_back({r, 1});
  for (std::int64_t k = 0; k < b; ++k) {
    for (const char* v : beamPointValues) s.fields.push_back({gpPrefix(k) + v, 1});
  }
  // Beam history variables (NEIPB of the extra control words): three groups for the whole
  // section, then one group per integration point, each group NEIPB words.
  for (std::int64_t g = 1; g <= 3; ++g) {
    for (std::int64_t j = 1; j <= NEIPB; ++j) {
      s.fields.push_back({"History var(" + str(j) + ")(" + str(g) + ")", 1});
    }
  }
  for (std::int64_t k = 0; k < b; ++k) {
    for (std::int64_t j = 1; j <= NEIPB; ++j) {
      s.fields.push_back({gpPrefix(k) + "History var(" + str(j) + ")", 1});
    }
  }
  return s;
}

namespace {
// base: the words of the shell layout without strains, or -1 when the count overflows.
std::runtime_error shellMismatch(const HeaderData& h, std::int64_t base, std::int64_t layers) {
  const std::string words =
      base >= 0 ? str(base) + " words (" + str(base + 12) + " with strains)" : std::string("more words than a count holds");
  return std::runtime_error("d3plot::StateParser::parseElementNEL4Data_: NV2D = " + str(h.NV2D) +
                            " words per shell do not match the shell layout of " + words + " for " + str(layers) +
                            " integration points, NEIPS = " + str(h.NEIPS) + " and IOSHL = " + str(h.IOSHL[0]) +
                            ", " + str(h.IOSHL[1]) + ", " + str(h.IOSHL[2]) + ", " + str(h.IOSHL[3]));
}
}  // namespace

SectionLayout shellLayout(const HeaderData& h) {
  SectionLayout s = section("shells", 2, h.numShells());
  if (h.NEIPS < 0) {
    throw std::runtime_error("d3plot::StateParser::parseElementNEL4Data_: NEIPS = " + str(h.NEIPS) +
                             " is negative");
  }
  const std::int64_t ip = numIntegrationPoints(h);
  const std::int64_t layers = ip == 0 ? 3 : ip;
  const bool threeLayers = layers == 3;
  auto layerName = [&](std::int64_t k, const std::string& name) {
    return threeLayers ? name + "(" + layerNames[static_cast<std::size_t>(k)] + ")" : gpPrefix(k) + name;
  };
  const bool stress = IOSHL(h, 0) != 0, plastic = IOSHL(h, 1) != 0;
  const bool resultants = IOSHL(h, 2) != 0, extra = IOSHL(h, 3) != 0;

  // The words of a shell are counted before any field is named: a corrupt MAXINT or NEIPS must
  // be refused by the comparison with NV2D, not by the allocation of its names.
  {
    std::int64_t perLayer = 0, layerWords = 0, base = 0;
    const std::int64_t fixed = (resultants ? 8 : 0) + (extra ? 4 : 0);
    const bool counted = !__builtin_add_overflow(6 * stress + plastic, h.NEIPS, &perLayer) &&
                         !__builtin_mul_overflow(layers, perLayer, &layerWords) &&
                         !__builtin_add_overflow(layerWords, fixed, &base) && base <= INT64_MAX - 12;
    std::int64_t strains = 0, beyond = 0;
    const bool fits =
        counted && !__builtin_sub_overflow(h.NV2D, base, &beyond) &&
        (beyond == 0 || beyond == 12 ||
         (!threeLayers && layers != 2 && !__builtin_mul_overflow(6, layers, &strains) && beyond == strains));
    if (!fits) throw shellMismatch(h, counted ? base : -1, layers);
  }

  for (std::int64_t k = 0; k < layers; ++k) {
    if (stress) s.fields.push_back({layerName(k, "Stress"), 6});
    if (plastic) s.fields.push_back({layerName(k, "PlasticStrain"), 1});
    for (std::int64_t j = 1; j <= h.NEIPS; ++j) {
      s.fields.push_back({layerName(k, "History var(" + str(j) + ")"), 1});
    }
  }
  if (resultants) {
    for (const char* r : shellResultants) s.fields.push_back({r, 1});
  }
  if (extra) {
    s.fields.push_back({"Thickness", 1});
    s.fields.push_back({"Element dep. var(1)", 1});
    s.fields.push_back({"Element dep. var(2)", 1});
  }
  const std::int64_t base = sumWords(s.fields) + (extra ? 1 : 0);
  // The solver writes the strain tensors of the inner and outer surface (12 words); a layout
  // with one strain tensor per point is taken as well when its count is distinct.
  if (h.NV2D == base + 12) {
    s.fields.push_back({"Strain(inner)", 6});
    s.fields.push_back({"Strain(outer)", 6});
  } else if (!threeLayers && layers != 2 && h.NV2D == base + 6 * layers) {
    for (std::int64_t k = 0; k < layers; ++k) s.fields.push_back({gpPrefix(k) + "Strain", 6});
  } else if (h.NV2D != base) {
    throw shellMismatch(h, base, layers);
  }
  if (extra) s.fields.push_back({"Internal energy", 1});
  return s;
}

std::vector<SectionLayout> elementLayouts(const HeaderData& h, std::int64_t NEIPB) {
  std::vector<SectionLayout> out;
  if (h.numSolids() != 0) out.push_back(solidLayout(h));
  if (h.numThickShells() != 0) out.push_back(thickShellLayout(h));
  if (h.numBeams() != 0) out.push_back(beamLayout(h, NEIPB));
  if (h.numShells() != 0) out.push_back(shellLayout(h));
  if (h.NMSPH != 0) {
    throw std::runtime_error(std::string("d3plot::StateParser::parseElementData_:\n") +
                             " NMSPH data found. However, processing this data is not supported yet.\n" +
                             " Contact " + mirovell::build::vendorContactEmail + " for further support");
  }
  return out;
}

std::vector<SectionLayout> deletionLayouts(const HeaderData& h) {
  std::vector<SectionLayout> out;
  const std::int64_t option = MDLOPT(h);
  switch (option) {
    case 0: break;
    case 1: {
      SectionLayout s;
      s.what = "nodal deletion table";
      s.center = Center::Node;
      s.refDim = 0;
      s.count = h.NUMNP;
      s.fields.push_back({"NODAL_DELETION_TABLE", 1});
      out.push_back(std::move(s));
      break;
    }
    case 2: {
      struct Row { const char* name; std::int64_t refDim; std::int64_t count; };
      const std::array rows{Row{"NEL8_DELETION_TABLE", 3, h.numSolids()},
                            Row{thickShellDeletionTable, 3, h.numThickShells()},
                            Row{"NEL4_DELETION_TABLE", 2, h.numShells()},
                            Row{"NEL2_DELETION_TABLE", 1, h.numBeams()}};
      for (const auto& r : rows) {
        if (r.count == 0) continue;
        SectionLayout s = section(r.name, r.refDim, r.count);
        s.fields.push_back({r.name, 1});
        out.push_back(std::move(s));
      }
      break;
    }
    default:
      throw std::runtime_error(std::string("d3plot::StateParser::parseElementDeletionTable_:") +
                               "unknown MDLOPT = '" + str(option) + "'. Abort!");
  }
  return out;
}

bool isThickShellField(std::string_view name) {
  if (name == thickShellDeletionTable) return true;
  for (const auto& f : thickShellFields(true))
    if (f.name == name) return true;
  return false;
}

}  // namespace d3plot::detail
