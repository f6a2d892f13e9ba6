// Paths as text: the lexical rules every library applies to a path before, or instead of,
// asking the file system about it.
//
// A path is a run of elements separated by "/". The element ".." names the parent, so a
// path holding one may lead out of the directory it seems to lie in; a path holding a NUL
// byte cannot be handed to the system at all, which would end it at the NUL and act on a
// shorter path than the one named.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace uploader::base {

// True when one of the "/"-separated elements of `path` is "..".
bool ClimbsOut(std::string_view path);

// True when `path` holds a NUL byte.
bool HoldsNul(std::string_view path);

// The lexically shortest path equal to `path`: runs of "/" become one, "." elements go, an
// element followed by ".." goes with it, ".." right after a leading "/" goes, a trailing
// "/" goes unless the path is "/", and an empty result becomes ".".
std::string CleanPath(std::string_view path);

// `target` relative to `base`, both cleaned: "." when equal, else the elements of target
// below base joined by "/". Fails with "cannot name <target> relative to <base>" when
// target does not lie below base.
Result<std::string> RelativePath(std::string_view base, std::string_view target);

}  // namespace uploader::base
