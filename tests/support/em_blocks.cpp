/*
 * Turns descriptions of electromagnetic blocks into words for a test database. emBlockWords picks
 * the header layout by the variant's alternative; emHeaderWords measures its result and
 * addEmBlocks appends it to the root description. emStateWords works out the size of a block's
 * state data separately, from its ids and lists, and withBlockWords writes the values themselves
 * after the structural ones. encodeWords is the last step for tests that need bytes instead of a
 * description.
 */
#include "tests/support/em_blocks.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace mirovell::test {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the branch by the type held.
// An alternative that no branch accepts fails to compile, so a new block type cannot be forgotten
// here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Compilers before C++20's aggregate deduction (clang before 17) need the guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Ids 1000 to 1999 count as three components and all others as one. With ids {1001, 2001} and 8
// words per component, sumOver gives 3 * 8 + 1 * 8 = 32.
std::int64_t components(std::int64_t id) { return id >= 1000 && id <= 1999 ? 3 : 1; }

void appendInts(Words& w, const std::vector<std::int64_t>& values) {
  for (auto v : values) w.push_back(I(v));
}

std::int64_t sumOver(const std::vector<std::int64_t>& ids, std::int64_t perComponent) {
  std::int64_t s = 0;
  for (auto id : ids) s += components(id) * perComponent;
  return s;
}

}  // namespace

Words emBlockWords(const EmBlock& block) {
  return std::visit(
      Overloaded{
          [](const EmGenericBlock& b) {
            Words w{I(b.flag), I(b.sizePerComponent), I(b.numNodes), I(b.numElements)};
            if (b.flag >= 6 && b.flag <= 8) w.push_back(I(b.numIntegPoints));
            // A replaced count changes this one word; the ids still follow in full, so a header
            // can announce 5 ids and carry 2.
            w.push_back(I(b.countWord.value_or(static_cast<std::int64_t>(b.ids.size()))));
            appendInts(w, b.ids);
            return w;
          },
          [](const EmFemsterNodeBlock& b) {
            Words w{I(23), I(b.numNodes)};
            // A replaced size stands without a list, so the id count comes right after it.
            // Otherwise numNodes 2, nodeList {4, 7} and ids {1001} give 23, 2, 2, 4, 7, 1, 1001.
            if (b.nodeListSizeWord) {
              w.push_back(I(*b.nodeListSizeWord));
            } else {
              w.push_back(I(static_cast<std::int64_t>(b.nodeList.size())));
              appendInts(w, b.nodeList);
            }
            w.push_back(I(static_cast<std::int64_t>(b.ids.size())));
            appendInts(w, b.ids);
            return w;
          },
          [](const EmBemBlock& b) {
            // The replacement counts alter their own two words only. The lists below are written
            // at the length of their vectors, whatever the header announces.
            Words w{I(14),
                    I(b.sizePerComponent),
                    I(b.numNodesWord.value_or(b.numNodes())),
                    I(b.numElementsWord.value_or(b.numElements())),
                    I(b.numIntegPoints),
                    I(b.numBemParts),
                    I(b.flagWord)};
            appendInts(w, b.userNodeNumbers);
            for (double c : b.coordinates) w.push_back(R(c));
            appendInts(w, b.elements);
            append(w, b.flagSections);
            w.push_back(I(static_cast<std::int64_t>(b.ids.size())));
            appendInts(w, b.ids);
            return w;
          },
          [](const RawBlock& b) {
            Words w{I(b.flag)};
            append(w, b.header);
            return w;
          },
      },
      block);
}

// Builds the whole block and counts it, so optional words are included without a second set of
// rules. The 1 taken off is the flag word, which each layout puts first.
std::int64_t emHeaderWords(const EmBlock& block) { return static_cast<std::int64_t>(emBlockWords(block).size()) - 1; }

// Sizes come from the vectors, not from the replacement words. A BEM block with 6 coordinates (2
// nodes), sizePerComponent 4 and ids {1001, 5} takes 3 * 2 + 3 * 4 + 1 * 4 = 22 words.
std::int64_t emStateWords(const EmBlock& block) {
  return std::visit(Overloaded{
                        [](const EmGenericBlock& b) { return sumOver(b.ids, b.sizePerComponent); },
                        [](const EmFemsterNodeBlock& b) {
                          return b.nodeList.empty() ? std::int64_t{0} : sumOver(b.ids, b.numNodes);
                        },
                        [](const EmBemBlock& b) { return 3 * b.numNodes() + sumOver(b.ids, b.sizePerComponent); },
                        [](const RawBlock&) { return std::int64_t{0}; },
                    },
                    block);
}

void addEmBlocks(D3plotDescription& d, const std::vector<EmBlock>& blocks) {
  d.control.NCFDV1 = 67108864;
  // The count is set while the words are appended, so all blocks of a description belong in one
  // call.
  d.control.NCFDV2 = static_cast<std::int64_t>(blocks.size());
  for (const auto& b : blocks) append(d.afterGeometry, emBlockWords(b));
}

D3plotDescription cubeModelWithNumbering(int wordSize) {
  D3plotDescription d = cubeModel(wordSize);
  UserNumbering u;
  u.header[0] = 1;  // NSORT
  u.nodes = {101, 102, 103, 104, 105, 106, 107, 108};
  u.solids = {201};
  u.beams = {301};
  u.shells = {401};
  u.order = {1001, 1002, 1003};
  u.materials = {1001, 1002, 1003};
  u.materialsPerm = {1, 2, 3};
  d.userNumbering = userNumberingWords(u);
  syncCounts(d);
  return d;
}

std::vector<std::byte> encodeWords(const Words& words, int wordSize) {
  if (wordSize != 4 && wordSize != 8) throw std::runtime_error("encodeWords: word size must be 4 or 8");
  std::vector<std::byte> out;
  // Copies the bytes as they lie in memory, so the output has the byte order of the host.
  const auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
  };
  for (const auto& w : words) {
    if (const auto* i = std::get_if<IntWord>(&w)) {
      if (wordSize == 4) {
        // Checked before the cast, which would change the value silently: 2147483648 throws with
        // 4-byte words and is written with 8-byte ones. Reals have no such check and are rounded
        // to float.
        if (i->value < std::numeric_limits<std::int32_t>::min() || i->value > std::numeric_limits<std::int32_t>::max()) {
          throw std::runtime_error("encodeWords: " + std::to_string(i->value) + " does not fit a 4-byte word");
        }
        const auto v = static_cast<std::int32_t>(i->value);
        put(&v, 4);
      } else {
        put(&i->value, 8);
      }
    } else if (const auto* r = std::get_if<RealWord>(&w)) {
      if (wordSize == 4) {
        const auto v = static_cast<float>(r->value);
        put(&v, 4);
      } else {
        put(&r->value, 8);
      }
    } else {
      throw std::runtime_error("encodeWords: texts are not block words");
    }
  }
  return out;
}

// Nothing here compares the number of values with emStateWords: blockWords must return the sum
// over all blocks, in block order.
StateWriter withBlockWords(StateWriter structural, std::function<std::vector<double>(std::int64_t)> blockWords) {
  return [structural = std::move(structural), blockWords = std::move(blockWords)](std::int64_t i, StateSink& sink) {
    // An empty structural writer is allowed, and the state then gets the block words alone. An
    // empty blockWords throws std::bad_function_call at the first state.
    if (structural) structural(i, sink);
    sink.reals(blockWords(i));
  };
}

}  // namespace mirovell::test
