/*
 * Turns a bad count word into an exception that names the count, its value and the place it came
 * from; a good one passes silently.
 */
#include "reader/word_cursor.hpp"

namespace d3plot {

void checkCount(const char* who, const char* countName, std::int64_t value, std::int64_t perItem,
                std::int64_t roomWords, const std::string& where) {
  if (value < 0) {
    throw std::runtime_error(std::string(who) + ": count " + countName + " = " +
                             std::to_string(value) + " is negative in " + where);
  }
  // Negative room counts as none, so a count of 0 still passes.
  if (roomWords < 0) roomWords = 0;
  // value * perItem <= roomWords, written without overflow.
  if (perItem > 0 && value > roomWords / perItem) {
    // The needed words are multiplied out only where the product fits 64 bits.
    throw std::runtime_error(std::string(who) + ": count " + countName + " = " +
                             std::to_string(value) + " needs " +
                             (value > INT64_MAX / perItem ? std::string("more than ") + std::to_string(roomWords)
                                                          : std::to_string(value * perItem)) +
                             " words, but " + where + " has room for " + std::to_string(roomWords));
  }
}

}  // namespace d3plot
