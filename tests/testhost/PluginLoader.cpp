#include "testhost/PluginLoader.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace testhost {

namespace {

#ifdef _WIN32
constexpr bool kModulePropRequired = false;

std::filesystem::path RunningExecutable() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

void *OpenModule(const std::filesystem::path &path, std::string &error) {
  HMODULE module = LoadLibraryW(path.wstring().c_str());
  if (module == nullptr)
    error = "LoadLibraryW failed for " + path.string() + " (error " +
            std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void *>(module);
}

void *FindSymbol(void *module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
constexpr bool kModulePropRequired = true;

std::filesystem::path RunningExecutable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void *OpenModule(const std::filesystem::path &path, std::string &error) {
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *why = dlerror();
    error = "dlopen failed: " + std::string(why != nullptr ? why : path.string());
  }
  return module;
}

void *FindSymbol(void *module, const char *name) { return dlsym(module, name); }

void CloseModule(void *module) { dlclose(module); }
#endif

}  // namespace

std::filesystem::path TPluginLoader::ExecutableDir() {
  std::filesystem::path exe = RunningExecutable();
  return exe.empty() ? std::filesystem::current_path() : exe.parent_path();
}

bool TPluginLoader::Load(const std::filesystem::path &path) {
  Unload();
  Missing.clear();
  Error.clear();
  Module = OpenModule(path, Error);
  if (Module == nullptr) return false;
  Resolve(GetNumberOfFormats, "GetNumberOfFormats", true);
  Resolve(GetHandlerProperty2, "GetHandlerProperty2", true);
  Resolve(GetIsArc, "GetIsArc", true);
  Resolve(CreateObject, "CreateObject", true);
  Resolve(SetCodecs, "SetCodecs", true);
  Resolve(GetModuleProp, "GetModuleProp", kModulePropRequired);
  if (!Missing.empty()) {
    Error = "missing exports:";
    for (const std::string &name : Missing) Error += " " + name;
    return false;
  }
  return true;
}

void *TPluginLoader::Symbol(const char *name) { return FindSymbol(Module, name); }

void TPluginLoader::Unload() noexcept {
  if (Module == nullptr) return;
  CloseModule(Module);
  Module = nullptr;
  GetNumberOfFormats = nullptr;
  GetHandlerProperty2 = nullptr;
  GetIsArc = nullptr;
  CreateObject = nullptr;
  SetCodecs = nullptr;
  GetModuleProp = nullptr;
}

}  // namespace testhost
