// Planning an update before anything is written (PharPlan.cpp): which old entries stay and
// which come from the host, their order, the stub supplier, the header and the signature
// type. Old entries the host keeps come first in their old order, then the new ones in the
// host's order. The writer (PharWriter.h) reads the plan it makes.
#pragma once

#include <string>

#include "archive/UpdateCallback.h"
#include "phar/handler/PharArchive.h"
#include "phar/write/PharUpdatePlan.h"
#include "utils/Progress.h"

// The refusals of an update, each printed by the host in words that say what happened.
// An archive that must not be updated (damaged, or signed in a way the writer cannot sign):
extern const HRESULT kReadOnlyArchiveRefusal;
// A symbolic link handed over as an item whose data is the link's text:
extern const HRESULT kSymbolicLinkRefusal;
// A name PHP refuses or cannot reach (PharNames.h), the stub renamed, or an entry renamed to
// the stub's name:
extern const HRESULT kInvalidNameRefusal;
// A new or renamed name that is not well-formed UTF-8 once in the names' code page:
extern const HRESULT kNotUtf8NameRefusal;
// A new or renamed name that another entry of the archive has, or that would make a file of
// a folder the archive has (or a folder of a file), as PHP's copy() refuses it:
extern const HRESULT kNameExistsRefusal;
// A stub file without the "__HALT_COMPILER();" that ends a PHAR's stub:
extern const HRESULT kStubWithoutTerminatorRefusal;
// An update that would leave the archive without entries, which PHP does not open:
extern const HRESULT kNoEntriesRefusal;

// The OpenSSL type an update signs with the "k" option's key, 0 for a digest; an OpenSSL
// type without a key, or a key with a digest type, is refused.
UInt32 KeySignatureType(const Tkav7zPharArchive &archive);

class TPharPlanner {
 public:
  // The old archive is `archive` when it is open; the totals of what is copied and read go
  // to `progress`.
  TPharPlanner(const Tkav7zPharArchive &archive, Tkav7zUpdateCallback &callback,
               Tkav7zProgress &progress);

  // The plan for the host's `count` update items, signed with `keyType` (KeySignatureType).
  TPharUpdatePlan Make(UInt32 count, UInt32 keyType);

 private:
  void PlanItems(UInt32 count);
  void SortPlan();
  void MarkStub();
  void PrepareHeader(UInt32 keyType);
  void CheckManifestSize() const;
  void CheckSomeEntryLeft() const;

  TPharPlannedItem &AppendPlanned();
  void PlanHostProperties(TPharPlannedItem &item, UInt32 index, const Tkav7zPharFile *old,
                          bool amended);
  void PlanName(TPharPlannedItem &item, const Tkav7zPharFile *old, bool amended) const;
  void CheckRenamedStub(const Tkav7zPharFile &old, const TPharPlannedItem &item) const;
  void DropFilledFolders();
  void FixTimes();
  void CheckNameClashes() const;
  std::string StubName() const;

  const Tkav7zPharArchive &Archive;
  Tkav7zUpdateCallback &Callback;
  Tkav7zProgress &Progress;
  TPharUpdatePlan Plan;
};
