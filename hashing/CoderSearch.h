// Finding the host's compression coders by method identifier: in the handler's own
// catalogue when the host gave it one, else in the module's (SetCodecs). The plug-in has no
// compression code of its own.
#pragma once

#include "hashing/CodecsInfo.h"

// A new encoder of the method, or none when neither catalogue has one.
TkavRef<ICompressCoder> CreateHostEncoder(const Tkav7zCompressCodecsInfo &handlerCodecs,
                                          UInt64 methodId);
