#pragma once

#include "common/FileDescriptor.h"

namespace tarrowin {

// A socket's descriptor has the one descriptor owner.
using SocketHandle = FileDescriptor;

} // namespace tarrowin
