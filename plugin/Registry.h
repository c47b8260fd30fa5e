// The module's class registries: every class CreateObject can make, and the format list
// whose positions are the host's format indexes.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Host.h"

class Tkav7zObject;

// A class reference: what the class answers without an instance, and how to make one.
struct Tkav7zObjectClass {
  GUID ClassID;
  // The virtual constructor: a new instance in its class's default state, count 0.
  Tkav7zObject *(*Create)();
};

// A format's class reference: the description the host reads through GetHandlerProperty2.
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

const std::vector<const Tkav7zObjectClass *> &ObjectClasses();
const std::vector<const Tkav7zArchiveClass *> &ArchiveClasses();
void RegisterObjectClass(const Tkav7zObjectClass &cls);
void RegisterArchiveClass(const Tkav7zArchiveClass &cls);
// Module unload: the registries are emptied.
void ClearClassRegistries();
