// The host's codec catalogue as the plug-in keeps it: used to find the host's hashers and
// coders by identifier. One instance lives with the module (filled by SetCodecs), one with each
// handler (filled through ISetCompressCodecsInfo).
#pragma once

#include "interfaces/Host.h"
#include "utils/InterfacedObject.h"

class Tkav7zCompressCodecsInfo {
 public:
  Tkav7zCompressCodecsInfo() = default;
  ~Tkav7zCompressCodecsInfo() { SetCodecsInfo(nullptr); }
  Tkav7zCompressCodecsInfo(const Tkav7zCompressCodecsInfo &) = delete;
  Tkav7zCompressCodecsInfo &operator=(const Tkav7zCompressCodecsInfo &) = delete;

  // Replaces the catalogue; never fails.
  void SetCodecsInfo(ICompressCodecsInfo *info) noexcept;
  UInt32 HasherCount() const;
  // The host's identifier of hasher `index`; 0 when the host does not answer it.
  UInt64 GetHasherID(Int32 index) const;
  TkavRef<IHasher> CreateHasher(Int32 index) const;
  // The first hasher whose identifier is `id`, or none.
  TkavRef<IHasher> FindHasher(UInt64 id) const;

  bool HasHashers() const noexcept { return static_cast<bool>(Hashers); }
  ICompressCodecsInfo *GetCodecsInfo() const noexcept { return CodecsInfo.Get(); }

  // A new decoder of the method whose identifier is `id` (property 0), or none when the
  // catalogue does not list the method or the host hands out no decoder for it. Only an
  // out-of-memory answer of the host raises.
  TkavRef<ICompressCoder> CreateDecoder(UInt64 id) const { return CreateCoder(id, false); }
  // The same for an encoder.
  TkavRef<ICompressCoder> CreateEncoder(UInt64 id) const { return CreateCoder(id, true); }

 private:
  TkavRef<ICompressCoder> CreateCoder(UInt64 id, bool encoder) const;

  TkavRef<ICompressCodecsInfo> CodecsInfo;
  TkavRef<IHashers> Hashers;
};

// The module-wide catalogue; lives from module load to unload.
Tkav7zCompressCodecsInfo &GlobalCodecsInfo();

// A decoder of method `id` from the handler's catalogue when it has one (codecs may be
// null), else from the module's; none when neither has it.
TkavRef<ICompressCoder> FindDecoder(const Tkav7zCompressCodecsInfo *codecs, UInt64 id);
// The same for an encoder.
TkavRef<ICompressCoder> FindEncoder(const Tkav7zCompressCodecsInfo *codecs, UInt64 id);
