// A format's class reference: the description the host reads through GetHandlerProperty2.
#pragma once

#include <string>

#include "archive/Object.h"
#include "interfaces/Host.h"

struct Tkav7zArchiveClass : Tkav7zObjectClass {
  std::wstring FormatName;
  std::wstring FormatExtension;
  std::wstring FormatAddExtension;
  bool UpdateSupported = false;
  std::string FormatSignature;
  std::string FormatMultiSignature;
  UInt32 FormatSignatureOffset = 0;
  UInt16 FormatFlags = 0;
  IsArcFunction FormatIsArc = nullptr;
};
