#pragma once
// Names of parameterised test cases: gtest accepts [A-Za-z0-9_] only, and a case without a
// name generator is listed as its index and its parameter's raw bytes.
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace mirovell::test {

// The text with every character outside [A-Za-z0-9_] replaced by '_'; "empty" for "".
std::string caseName(std::string_view text);
// The number in digits, "minus" before a negative one.
std::string caseName(std::int64_t value);
// The shortest text that reads back as the value, as a name ("0_001", "minus1", "1_5e_05").
std::string realCaseName(double value);

// Name generator for INSTANTIATE_TEST_SUITE_P: the row's `name` member, a text parameter or a
// number parameter (a word size: "ws4", "ws8" with the prefix "ws").
struct CaseNames {
  std::string_view prefix;
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    const T& p = info.param;
    if constexpr (requires { p.name; }) {
      return std::string(prefix) + caseName(std::string_view(p.name));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return std::string(prefix) + caseName(std::string_view(p));
    } else {
      static_assert(std::is_integral_v<T>, "CaseNames: the row needs a name member, or write a generator");
      return std::string(prefix) + caseName(static_cast<std::int64_t>(p));
    }
  }
};

// The generator of the suites that run once per word size: "ws4" and "ws8".
inline const CaseNames wordSizeNames{"ws"};

}  // namespace mirovell::test
