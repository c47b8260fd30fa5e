/*
 * Answers interface queries, IUnknown first and then the declared interfaces, and counts a
 * reference for the caller only on success.
 */
#include "utils/InterfacedObject.h"

HRESULT TkavInterfacedObject::QueryInterfaceImpl(const GUID &iid, void **out) {
  *out = nullptr;
  if (iid == kIidIUnknown) {
    *out = GetUnknown();
  } else if (!FindInterface(iid, out)) {
    *out = nullptr;
    return kE_NOINTERFACE;
  }
  AddRefImpl();
  return kS_OK;
}

bool TkavInterfacedObject::FindInterface(const GUID &, void **) { return false; }
