// The times a written archive gives its entries when a build is to be reproducible: a fixed
// time from the options, and the ceiling of the environment's SOURCE_DATE_EPOCH (the
// reproducible-builds convention: a decimal Unix time that no stored time may pass).
#pragma once

#include <optional>

#include "interfaces/Host.h"

struct TPharEntryTimes {
  // "ts": the time of every new or replaced entry; "tsa" also of every kept or renamed one.
  // kPharNoTime (0) stores none, as PHP's own writer does.
  std::optional<UInt32> NewEntries;
  std::optional<UInt32> KeptEntries;
  // SOURCE_DATE_EPOCH: an entry whose time no option sets and that is newer is stored with
  // this time. Past the field's last second nothing is newer.
  std::optional<UInt64> Ceiling;

  // The time to store for an entry that had `time`, kept (or renamed) or new.
  UInt32 StoredTime(UInt32 time, bool kept) const noexcept;
};

// The value of SOURCE_DATE_EPOCH, or none when it is unset or empty. Anything but decimal
// digits is refused (invalid argument), as the convention asks: a build that means to be
// reproducible must not quietly become one that is not.
std::optional<UInt64> ParseSourceDateEpoch(const char *text);
std::optional<UInt64> SourceDateEpochFromEnvironment();
