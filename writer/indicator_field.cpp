#include "writer/indicator_field.hpp"

#include <algorithm>
#include <stdexcept>

#include "writer/h5_error.hpp"
#include "writer/h5_id.hpp"

namespace halvor::io::h5 {

namespace {

// A node of the version 1 B-tree that indexes the chunks of a one-dimensional dataset in the
// files the exporter writes (HDF5's defaults: 8-byte addresses, up to 64 entries a node): a 24-byte
// header, 64 child addresses and 65 keys of 24 bytes.
constexpr uint64_t indexNodeBytes = 24 + 64 * 8 + 65 * 24;
// What a chunked dataset's header may take beyond a contiguous one's (fill value and chunk layout
// messages); measured, the chunked header is the smaller, so this only leaves a margin.
constexpr uint64_t headerMarginBytes = 512;
// The contiguous dataset is written in blocks of this many values: the field is never held whole.
constexpr uint64_t contiguousBlockValues = 16 * indicatorChunkValues;

uint64_t chunkValues(uint64_t count) { return std::min(count, indicatorChunkValues); }

// Chunks of `chunk` values that hold a 1.
uint64_t chunksHoldingOnes(std::span<const IndexRange> ones, uint64_t chunk) {
  uint64_t chunks = 0;
  uint64_t next = 0;  // the first chunk not counted yet
  for (const IndexRange& r : ones) {
    const uint64_t first = std::max(r.begin / chunk, next), last = (r.end - 1) / chunk;
    if (last >= first) chunks += last - first + 1;
    next = std::max(next, last + 1);
  }
  return chunks;
}

void checkRanges(const std::string& name, std::span<const IndexRange> ones, uint64_t count) {
  uint64_t end = 0;
  for (std::size_t i = 0; i < ones.size(); ++i) {
    const IndexRange& r = ones[i];
    std::string fault;
    if (r.begin >= r.end) fault = "is empty";
    else if (r.end > count) fault = "lies beyond the " + std::to_string(count) + " values";
    else if (r.begin < end) fault = "begins before the range before it ends (" + std::to_string(end) + ")";
    if (!fault.empty())
      throw std::runtime_error("halvor::io::h5::writeIndicatorDataset: range " + std::to_string(i) + " [" +
                               std::to_string(r.begin) + ", " + std::to_string(r.end) + ") of '" + name + "' " + fault);
    end = r.end;
  }
}

}  // namespace

IndicatorRuns::IndicatorRuns(std::span<const uint32_t> fieldOf, std::size_t fields) : first_(fields + 1, 0) {
  // Two passes over the entities for all fields: the runs of each field are counted, then placed.
  for (std::size_t e = 0; e < fieldOf.size(); ++e) {
    const uint32_t f = fieldOf[e];
    if (f >= fields)
      throw std::runtime_error("halvor::io::h5::IndicatorRuns: entity " + std::to_string(e) + " belongs to field " +
                               std::to_string(f) + ", but there are " + std::to_string(fields) + " fields");
    if (e == 0 || fieldOf[e - 1] != f) ++first_[f + 1];
  }
  for (std::size_t k = 0; k < fields; ++k) first_[k + 1] += first_[k];
  runs_.resize(first_[fields]);
  std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
  for (std::size_t e = 0; e < fieldOf.size();) {
    const uint32_t f = fieldOf[e];
    std::size_t end = e + 1;
    while (end < fieldOf.size() && fieldOf[end] == f) ++end;
    runs_[next[f]++] = IndexRange{e, end};
    e = end;
  }
}

std::span<const IndexRange> IndicatorRuns::ones(std::size_t field) const {
  if (field >= size())
    throw std::runtime_error("halvor::io::h5::IndicatorRuns::ones: no field " + std::to_string(field) + " of " +
                             std::to_string(size()));
  return std::span<const IndexRange>(runs_).subspan(first_[field], first_[field + 1] - first_[field]);
}

bool indicatorStoredChunked(std::span<const IndexRange> ones, uint64_t count) {
  if (count == 0) return false;
  const uint64_t chunk = chunkValues(count);
  const uint64_t chunks = chunksHoldingOnes(ones, chunk);
  // Written in ascending order, the index's nodes are at least half full; the two more cover the
  // root and the levels between.
  const uint64_t index = chunks == 0 ? 0 : indexNodeBytes * (2 + chunks / 16);
  return chunks * chunk * sizeof(double) + index + headerMarginBytes < count * sizeof(double);
}

void writeIndicatorDataset(hid_t group, const std::string& name, std::span<const IndexRange> ones, uint64_t count) {
  const std::string where = "halvor::io::h5::writeIndicatorDataset: ";
  checkRanges(name, ones, count);
  const htri_t exists = H5Lexists(group, name.c_str(), H5P_DEFAULT);
  if (exists < 0) failAt(group, where + "Cannot determine whether dataset '" + name + "' already exists");
  if (exists > 0) return;
  const bool chunked = indicatorStoredChunked(ones, count);
  const uint64_t block = chunked ? chunkValues(count) : std::min(count, contiguousBlockValues);

  H5Id create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  H5Id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  if (!create || !access) failAt(group, where + "Cannot create the property lists of '" + name + "'");
  if (chunked) {
    const hsize_t chunkDims[1] = {block};
    const double zero = 0.0;
    // The fill value makes a chunk never written read as zeros; without filters every HDF5 build
    // reads it.
    if (H5Pset_chunk(create.get(), 1, chunkDims) < 0 || H5Pset_fill_value(create.get(), H5T_NATIVE_DOUBLE, &zero) < 0 ||
        H5Pset_alloc_time(create.get(), H5D_ALLOC_TIME_INCR) < 0 ||
        H5Pset_fill_time(create.get(), H5D_FILL_TIME_IFSET) < 0 ||
        // No chunk cache: each chunk goes to the file with its write (a failing write is seen there)
        // and none is held in memory until the dataset closes.
        H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, 0, H5D_CHUNK_CACHE_W0_DEFAULT) < 0)
      failAt(group, where + "Cannot set the chunked layout of '" + name + "'");
  }
  const hsize_t dims[1] = {count};
  H5Id space = spaceId(H5Screate_simple(1, dims, nullptr));
  H5Id set = datasetId(space ? H5Dcreate2(group, name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                          chunked ? create.get() : H5P_DEFAULT, chunked ? access.get() : H5P_DEFAULT)
                             : H5I_INVALID_HID);
  if (!set) failAt(group, where + "Cannot create dataset '" + name + "'");

  // Block by block: every block of the contiguous dataset, only the chunks holding a 1 of the
  // chunked one.
  std::vector<double> values(static_cast<std::size_t>(block));
  std::size_t next = 0;  // the first range not written in full
  for (uint64_t start = 0; start < count;) {
    if (chunked) {
      if (next == ones.size()) break;
      start = std::max(start, ones[next].begin / block * block);
    }
    const uint64_t stop = std::min(count, start + block);
    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(stop - start), 0.0);
    for (std::size_t k = next; k < ones.size() && ones[k].begin < stop; ++k)
      std::fill(values.begin() + static_cast<std::ptrdiff_t>(std::max(ones[k].begin, start) - start),
                values.begin() + static_cast<std::ptrdiff_t>(std::min(ones[k].end, stop) - start), 1.0);
    while (next < ones.size() && ones[next].end <= stop) ++next;
    const hsize_t offset[1] = {start}, length[1] = {stop - start};
    H5Id memory = spaceId(H5Screate_simple(1, length, nullptr));
    H5Id file = spaceId(H5Dget_space(set.get()));
    if (!memory || !file || H5Sselect_hyperslab(file.get(), H5S_SELECT_SET, offset, nullptr, length, nullptr) < 0 ||
        H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, memory.get(), file.get(), H5P_DEFAULT, values.data()) < 0)
      failAt(group, where + "Cannot write field data of '" + name + "'");
    file.close(where + "Cannot close dataspace");
    memory.close(where + "Cannot close dataspace");
    start = stop;
  }
  set.close(where + "Cannot close dataset '" + name + "'");
  space.close(where + "Cannot close dataspace");
  access.close(where + "Cannot close the property list");
  create.close(where + "Cannot close the property list");
}

}  // namespace halvor::io::h5
