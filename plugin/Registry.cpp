/*
 * Keeps two lists of pointers to class descriptions; the lists own nothing, so a registered
 * description must outlive its entry.
 */
#include "plugin/Registry.h"

namespace {
// A function-local static is built on first use, so constructors of globals in other source files
// can already register classes.
std::vector<const Tkav7zObjectClass *> &MutableObjectClasses() {
  static std::vector<const Tkav7zObjectClass *> classes;
  return classes;
}
std::vector<const Tkav7zArchiveClass *> &MutableArchiveClasses() {
  static std::vector<const Tkav7zArchiveClass *> classes;
  return classes;
}
}  // namespace

const std::vector<const Tkav7zObjectClass *> &ObjectClasses() { return MutableObjectClasses(); }
const std::vector<const Tkav7zArchiveClass *> &ArchiveClasses() { return MutableArchiveClasses(); }

void RegisterObjectClass(const Tkav7zObjectClass &cls) { MutableObjectClasses().push_back(&cls); }

void RegisterArchiveClass(const Tkav7zArchiveClass &cls) {
  RegisterObjectClass(cls);
  MutableArchiveClasses().push_back(&cls);
}

void ClearClassRegistries() {
  MutableArchiveClasses().clear();
  MutableObjectClasses().clear();
}
