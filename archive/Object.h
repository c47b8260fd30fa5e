// An object that the module's registries can create by class identifier.
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

class Tkav7zObject : public TkavInterfacedObject {
 public:
  Tkav7zObject() = default;
};

// A class reference: what the class answers without an instance, and how to make one.
struct Tkav7zObjectClass {
  GUID ClassID;
  // The virtual constructor: a new instance in its class's default state, count 0.
  Tkav7zObject *(*Create)();
};
