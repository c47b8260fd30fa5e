// An object that the module's registries can create by class identifier.
#pragma once

#include "utils/InterfacedObject.h"

class Tkav7zObject : public TkavInterfacedObject {
 public:
  Tkav7zObject() = default;
};
