// The module's class registries: every class CreateObject can make, and the format list
// whose positions are the host's format indexes.
#pragma once

#include <vector>

#include "archive/ArchiveClass.h"
#include "archive/Object.h"

const std::vector<const Tkav7zObjectClass *> &ObjectClasses();
const std::vector<const Tkav7zArchiveClass *> &ArchiveClasses();
void RegisterObjectClass(const Tkav7zObjectClass &cls);
void RegisterArchiveClass(const Tkav7zArchiveClass &cls);
// Module unload: the registries are emptied.
void ClearClassRegistries();
