// Linux service of the listing: which program a /proc entry runs, as the listing names it: by a
// path that names that very file here, whatever mount namespace or root the process runs in;
// through a live thread where the main one has ended; or by its name alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/types.h>

#include "platform/linux/services/listing/memory.h"

// The executable text of one /proc entry, or empty when the process is not to be listed: its
// full path, or "[name]" where that can't be read or would name another file here (another
// user's process, a file put over its path in another mount namespace or root, kthreadd).
// Task is the process's /proc entry, its id in decimal.
std::string_view ExecutableText(int Proc, const char* Task, std::uint32_t Id, ino_t Instance, Listing& Taking,
                                char* Buffer, std::size_t Size);
