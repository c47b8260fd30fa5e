// Loads the built plug-in the way the host does and resolves its exports by name. The
// plug-in sits next to the test program, so it is found relative to the running executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/Host.h"

namespace testhost {

using GetNumberOfFormatsFunc = HRESULT(KAV_STDCALL *)(UInt32 *count);
using GetHandlerProperty2Func = HRESULT(KAV_STDCALL *)(UInt32 formatIndex, PROPID id,
                                                       PROPVARIANT *value);
using GetIsArcFunc = HRESULT(KAV_STDCALL *)(UInt32 formatIndex, IsArcFunction *out);
using CreateObjectFunc = HRESULT(KAV_STDCALL *)(const GUID *classId, const GUID *iid, void **out);
using SetCodecsFunc = HRESULT(KAV_STDCALL *)(ICompressCodecsInfo *info);
using GetModulePropFunc = HRESULT(KAV_STDCALL *)(PROPID id, PROPVARIANT *value);

#ifdef _WIN32
inline constexpr const char *kPluginFileName = "Phar.dll";
#else
inline constexpr const char *kPluginFileName = "Phar.so";
#endif

class TPluginLoader {
 public:
  TPluginLoader() = default;
  ~TPluginLoader() { Unload(); }
  TPluginLoader(const TPluginLoader &) = delete;
  TPluginLoader &operator=(const TPluginLoader &) = delete;

  // Loads the module and resolves every export; false with Error set when the module does
  // not load or an export the host needs is missing (listed in Missing).
  bool Load(const std::filesystem::path &path);
  bool LoadBesideExecutable() { return Load(ExecutableDir() / kPluginFileName); }
  void Unload() noexcept;
  bool Loaded() const noexcept { return Module != nullptr; }

  static std::filesystem::path ExecutableDir();

  GetNumberOfFormatsFunc GetNumberOfFormats = nullptr;
  GetHandlerProperty2Func GetHandlerProperty2 = nullptr;
  GetIsArcFunc GetIsArc = nullptr;
  CreateObjectFunc CreateObject = nullptr;
  SetCodecsFunc SetCodecs = nullptr;
  // Required by the Linux host; optional on Windows.
  GetModulePropFunc GetModuleProp = nullptr;

  std::string Error;
  std::vector<std::string> Missing;

 private:
  void *Symbol(const char *name);
  template <class F>
  void Resolve(F &slot, const char *name, bool required) {
    slot = reinterpret_cast<F>(Symbol(name));
    if (slot == nullptr && required) Missing.emplace_back(name);
  }

  void *Module = nullptr;
};

}  // namespace testhost
