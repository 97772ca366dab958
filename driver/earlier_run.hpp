#pragma once
// The output base as one conversion holds it, and what earlier runs left there.
//
// A conversion holds its base from before the database is read until its report is written: a
// second conversion onto the same base (from any process, the window's included) is refused at
// once instead of removing the first one's files as an earlier run's. The hold is an advisory lock
// on a file beside the output (see lockFileName), which the system releases when the process ends,
// however it ends: a killed run blocks no later one.
//
// The files of the base found when the run begins are the earlier run's. None of them goes before
// this run has replaced a file it points into:
// - an HDF5 file this run creates anew over one of them takes with it at once the earlier documents
//   that point into it (they would show other data, or none, if this run stopped afterwards);
// - after a complete run every file found that the run did not write again goes;
// - after a run that stopped, only the HDF5 files found that a removed or replaced document pointed
//   into and that no document left points into any more.
// A file found is removed only while it is still the file that was found: one this run wrote under
// that name in the meantime is never taken for it.
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reader/base/diagnostics.hpp"

namespace app {

class EarlierRun {
 public:
  using path = std::filesystem::path;

  // Holds `base` and lists what is there of it. Throws, naming the base, when another conversion
  // holds it, or when the hold cannot be taken (the lock file's name and the system's reason).
  EarlierRun(const path& base, kvbase::utility::Diagnostics& diagnostics);
  // Releases the base.
  ~EarlierRun();
  EarlierRun(const EarlierRun&) = delete;
  EarlierRun& operator=(const EarlierRun&) = delete;

  const path& base() const { return base_; }

  // The permission bits of the document `file` as the run found it; none for a file it did not find.
  std::optional<mode_t> permissionsOf(const path& file) const;

  // This run has created `file` anew where a file of that name was: the earlier documents that
  // point into it go now.
  void replaced(const path& file);

  // The end of the run: `written` are the files it leaves (documents and HDF5 files), `complete`
  // whether it finished. Removes what the rules above allow and returns what the report lists under
  // "Removed from an earlier run": the files found that are gone and that the run did not write
  // again, sorted. A file that cannot be removed is a warning naming it and the reason.
  std::vector<path> settle(const std::vector<path>& written, bool complete);

 private:
  struct Found {
    path file;
    // Which file it is: a file removed and made anew may get the same inode number, never the same
    // change time as well.
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    mode_t permissions = 0;
    bool document = false;
    bool temporary = false;  // a document's temporary left by a run that was killed
    // The HDF5 files (names in the base's folder) a document points into; none for a document that
    // cannot be read, which counts as pointing into every HDF5 file of the base.
    std::optional<std::set<std::string>> pointsInto;
    bool gone = false;
  };
  class Lock;

  void remove_(Found& file);
  bool pointsInto_(const Found& document, const std::string& hdf5Name) const;

  path base_;
  kvbase::utility::Diagnostics& diagnostics_;
  std::unique_ptr<Lock> lock_;
  std::vector<Found> found_;
};

}  // namespace app
