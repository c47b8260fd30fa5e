#include "LoadedPlugin.h"

namespace testhost {

TPluginLoader &LoadedPlugin() {
  static TPluginLoader *loader = [] {
    // Never unloaded: objects a failed test leaked must not outlive the code they run.
    auto *l = new TPluginLoader;
    l->LoadBesideExecutable();
    return l;
  }();
  return *loader;
}

}  // namespace testhost
