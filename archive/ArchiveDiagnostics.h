// What an opened archive tells the host of its state: the error and warning flags (bits
// numbered as the host's error flags) and the texts that say what a flag alone cannot. A
// format's open gathers them in a value of its own; the handler takes them with the rest of
// what the open found.
#pragma once

#include <string>

#include "interfaces/Host.h"

struct Tkav7zArchiveDiagnostics {
  // A flag of this value sets no bit: the text alone.
  static constexpr Byte kNoFlag = 0xFF;

  void SetErrorFlag(Byte flag) noexcept {
    if (flag <= 15) ErrorFlags = static_cast<UInt16>(ErrorFlags | (1u << flag));
  }
  // Texts of several errors, or of several warnings, are joined by line ends.
  void AddError(Byte flag, const std::wstring &text) {
    SetErrorFlag(flag);
    Append(ErrorText, text);
  }
  void AddWarning(Byte flag, const std::wstring &text) {
    if (flag <= 15) WarningFlags = static_cast<UInt16>(WarningFlags | (1u << flag));
    Append(WarningText, text);
  }
  // Adds another's flags and texts after these.
  void Add(const Tkav7zArchiveDiagnostics &other) {
    ErrorFlags = static_cast<UInt16>(ErrorFlags | other.ErrorFlags);
    WarningFlags = static_cast<UInt16>(WarningFlags | other.WarningFlags);
    Append(ErrorText, other.ErrorText);
    Append(WarningText, other.WarningText);
  }

  UInt16 ErrorFlags = 0;
  std::wstring ErrorText;
  UInt16 WarningFlags = 0;
  std::wstring WarningText;

 private:
  static void Append(std::wstring &to, const std::wstring &text) {
    if (text.empty()) return;
    if (!to.empty()) to += L"\n";
    to += text;
  }
};
