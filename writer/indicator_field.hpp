#pragma once
// Indicator fields: doubles that are 1 on some entities and 0 on every other, as the part fields of
// a grid are ("Part12(bumper)" is 1 on the elements of that part). A model with many parts has
// many of them, each as long as the grid, and nearly all of each is zeros.
//
// Such a field is the same dataset for every reader as any field of doubles: the same path, one
// dimension of `count` values, 64-bit little-endian IEEE floats, the same values. Only its storage
// differs where that takes fewer bytes: a chunked dataset with the fill value 0 of which only the
// chunks that hold a 1 are written. A chunk never written takes no space in the file and reads
// back as 0 through every HDF5 build (no filter is involved). A part's elements usually lie
// together in the database's order, so its field then costs about the part's share of the grid
// instead of the whole grid. Where the ones are spread over nearly every chunk (or the grid is
// smaller than a chunk) the dataset is contiguous, exactly as a field written from the values.
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halvor::io::h5 {

// The entities begin, ..., end - 1.
struct IndexRange {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool operator==(const IndexRange&) const = default;
};

// Values of one chunk of an indicator dataset: 64 KiB of doubles. A part's field costs its
// elements rounded out to whole chunks at both ends of each of its runs, so smaller chunks waste
// less on small parts; but readers read whole chunks, and each chunk costs an entry of the chunk
// index (a B-tree node of about 2 KiB holds up to 64 entries), so chunks far below a few pages
// make large indexes and many small reads. 64 KiB keeps the index near 0.1 % of the data, sixteen
// chunks fit the 1 MiB chunk cache a reader has by default, and a part of a few thousand elements
// costs one or two chunks.
inline constexpr uint64_t indicatorChunkValues = 8192;

// The ones of several indicator fields over the same entities, found in one pass over the
// entities for all fields together: field k is 1 on ones(k), runs of consecutive entities in
// ascending order.
class IndicatorRuns {
 public:
  // `fieldOf` gives for every entity the field that is 1 there; every value must be below `fields`.
  IndicatorRuns(std::span<const uint32_t> fieldOf, std::size_t fields);
  std::size_t size() const { return first_.size() - 1; }
  std::span<const IndexRange> ones(std::size_t field) const;

 private:
  std::vector<IndexRange> runs_;     // field by field
  std::vector<std::size_t> first_;  // the runs of field k are runs_[first_[k]] .. runs_[first_[k + 1] - 1]
};

// Whether an indicator dataset of `count` values with these ones is stored chunked: only where the
// chunks holding a 1, with the chunk index, take fewer bytes than the contiguous dataset.
bool indicatorStoredChunked(std::span<const IndexRange> ones, uint64_t count);

// The dataset `name` below `group`: `count` doubles, 1 on `ones` (ascending, disjoint, within the
// count) and 0 elsewhere, stored as above. A dataset of that name that exists already stays as it
// is. Throws, naming the file and HDF5's reason, when it cannot be written, and names the range
// when the ranges are out of order or beyond the count.
void writeIndicatorDataset(hid_t group, const std::string& name, std::span<const IndexRange> ones, uint64_t count);

}  // namespace halvor::io::h5
