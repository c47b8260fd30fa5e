// A plain SHA-256 for building signed test archives without the plug-in's own hashers.
#pragma once

#include <cstddef>
#include <vector>

#include "interfaces/Host.h"

namespace testhost {

std::vector<Byte> Sha256(const void *data, size_t size);
inline std::vector<Byte> Sha256(const std::vector<Byte> &data) {
  return Sha256(data.data(), data.size());
}

}  // namespace testhost
