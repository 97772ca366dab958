#pragma once
// The title section between the two end-of-data markers of the root file: the run title, the
// part titles and the contact titles.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace d3plot {

class FileHandler;

struct TitleEntry {
  std::int64_t id = 0;
  std::string title;
};

class TitleHandler {
 public:
  // Word size 4 reads 4-byte words, any other value 8-byte words.
  TitleHandler(const FileHandler& files, std::int64_t wordSize);

  // Null when the section has no 90000 block.
  const std::string* headerTitle() const { return headerTitle_.get(); }
  std::size_t numPartTitles() const { return partTitles_ ? partTitles_->size() : 0; }
  std::size_t numContactTitles() const { return contactTitles_ ? contactTitles_->size() : 0; }
  std::int64_t partIdAt(std::size_t i) const;
  const std::string& partTitleAt(std::size_t i) const;
  std::int64_t contactIdAt(std::size_t i) const;
  const std::string& contactTitleAt(std::size_t i) const;

  void print(std::ostream& os) const;

 private:
  template <class W>
  void initialize_(const FileHandler& files);
  const std::vector<TitleEntry>& parts_() const;
  const std::vector<TitleEntry>& contacts_() const;

  std::unique_ptr<std::string> headerTitle_;
  std::unique_ptr<std::vector<TitleEntry>> partTitles_;
  std::unique_ptr<std::vector<TitleEntry>> contactTitles_;
};

std::ostream& operator<<(std::ostream& os, const TitleHandler& titles);

}  // namespace d3plot
