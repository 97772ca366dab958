#pragma once
// The word layout of one time state, derived once from the control words: which fields a state
// holds, with how many components, in which order. The state reader splits every section by
// these tables, so a layout is accepted only when its word count equals the count the control
// words give (NV3D, NV3DT, NV1D, NV2D); a layout the reader does not know is refused before a
// single state is read instead of shifting every section after it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/control_words.hpp"
#include "reader/result_model.hpp"

namespace d3plot::detail {

struct LayoutField {
  std::string name;
  std::int64_t components = 0;  // always > 0: a field without components is never built
};

// One section of a state: `count` entities (nodes or elements) of `wordsPerEntity` words each.
// For element sections the words of one element are contiguous and hold `fields` in order; for
// the nodal sections every field is its own block of count x components words (node-major).
struct SectionLayout {
  std::string what;  // "solids", "thick shells", ... for messages
  Center center = Center::Cell;
  std::int64_t refDim = 0;
  std::int64_t count = 0;
  std::vector<LayoutField> fields;
  std::int64_t wordsPerEntity() const;
  // count x wordsPerEntity; throws for a negative count or a product beyond 64 bits.
  std::int64_t words() const;
};

// The Gauss-point prefix of point k: "GP" + k + "_".
std::string gpPrefix(std::int64_t k);

// Nodal sections in file order: "DeformedState" (IU), the temperature words (IT), "Velocity" or
// "Heat flux" (IV), "Acceleration" (IA). IT mod 10 = 1 gives "Temperature"; 2 adds "Nodal heat
// flux" (3); 3 gives "Temperature(layers)" (3) and "Nodal heat flux" (3); IT >= 10 adds "Mass
// scaling" (1). Other IT values are refused.
std::vector<LayoutField> nodalLayout(const HeaderData& h);
// Words per node of the nodal sections: the components of every nodal field.
std::int64_t nodalWordsPerNode(const std::vector<LayoutField>& nodal);

// Element sections, each checked against its control word. NEIPB comes from the extra control
// words (0 without them).
SectionLayout solidLayout(const HeaderData& h);
SectionLayout thickShellLayout(const HeaderData& h);
SectionLayout beamLayout(const HeaderData& h, std::int64_t NEIPB);
SectionLayout shellLayout(const HeaderData& h);

// The four element sections in file order (solids, thick shells, beams, shells), only those
// with elements. Refuses SPH particle data.
std::vector<SectionLayout> elementLayouts(const HeaderData& h, std::int64_t NEIPB);

// Deletion tables by MDLOPT: none; one nodal table of NUMNP values; or the element tables of
// solids, thick shells, shells, beams (in that order, which is not the element data order),
// each with one value per element and only when the class has elements.
std::vector<SectionLayout> deletionLayouts(const HeaderData& h);

// Whether `name` is a field of the thick shells (a result of their layout or their deletion
// table): solids and thick shells share one grid, and a field of either class is told by it.
bool isThickShellField(std::string_view name);

}  // namespace d3plot::detail
