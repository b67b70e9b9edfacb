// How long a soak runs and on which seed, as the environment asks:
// MEZT48_SOAK_SECONDS (a number of seconds above 0 and at most a week,
// kMostSeconds) and MEZT48_SOAK_SEED (one seed for all of it), shared by
// the soaks of the program.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mezt48::soak {

// The length of each soak unless MEZT48_SOAK_SECONDS says.
inline constexpr double kDefaultSeconds = 6;
// The longest soak asked for by MEZT48_SOAK_SECONDS: a week, far longer
// than any run of use, and short enough for every duration and bound
// reckoned from it.
inline constexpr double kMostSeconds = 7 * 24 * 3600;

struct Length {
  double seconds = kDefaultSeconds;
  std::optional<unsigned> seed;
  std::string error;  // what the environment got wrong
};

inline Length ReadLength() {
  Length s;
  if (const char* text = std::getenv("MEZT48_SOAK_SECONDS"); text && *text) {
    char* end = nullptr;
    s.seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(s.seconds > 0 && s.seconds <= kMostSeconds)) {
      s.error += "MEZT48_SOAK_SECONDS is a number of seconds above 0 and at most " +
                 std::to_string(static_cast<long>(kMostSeconds)) + ", not \"" + std::string(text) + "\". ";
      s.seconds = kDefaultSeconds;
    }
  }
  if (const char* text = std::getenv("MEZT48_SOAK_SEED"); text && *text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long seed = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno != 0 || seed > 0xFFFFFFFFul || text[0] == '-')
      s.error += "MEZT48_SOAK_SEED is a seed from 0 to 4294967295, not \"" + std::string(text) + "\". ";
    else
      s.seed = static_cast<unsigned>(seed);
  }
  return s;
}

// The seeds of a soak: the one MEZT48_SOAK_SEED names, else `fixed` and one
// drawn from the clock.
inline std::vector<unsigned> Seeds(const Length& length, std::span<const unsigned> fixed) {
  if (length.seed) return {*length.seed};
  std::vector<unsigned> seeds(fixed.begin(), fixed.end());
  seeds.push_back(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
  return seeds;
}

}  // namespace mezt48::soak
