/*
 * Picks the time stored for an entry, a fixed time from the options going before the
 * SOURCE_DATE_EPOCH ceiling, and parses that ceiling from the environment.
 */
#include "phar/format/EntryTimes.h"

#include <cstdlib>

#include "utils/Errors.h"

UInt32 TPharEntryTimes::StoredTime(UInt32 time, bool kept) const noexcept {
  const std::optional<UInt32> &fixed = kept ? KeptEntries : NewEntries;
  if (fixed) return *fixed;
  // The cast loses nothing, since a ceiling below a 32-bit time fits 32 bits.
  if (Ceiling && time > *Ceiling) return static_cast<UInt32>(*Ceiling);
  return time;
}

std::optional<UInt64> ParseSourceDateEpoch(const char *text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  // Any number past the 32-bit field is as good as its end; the digits are still checked.
  constexpr UInt64 kSaturated = UInt64{1} << 40;
  UInt64 value = 0;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') RaiseOleSysError(kE_INVALIDARG);
    value = value * 10 + static_cast<UInt64>(*c - '0');
    // Clamping in each round keeps value * 10 + 9 far below 64 bits, however many digits follow.
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

std::optional<UInt64> SourceDateEpochFromEnvironment() {
  return ParseSourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH"));
}
