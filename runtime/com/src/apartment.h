// Per-thread initialisation state, shared by the units of this library.
#pragma once

namespace zarvo::com::detail {

// True when the calling thread may create objects: it initialised itself
// (CoInitialize / CoInitializeEx), or some thread of the process holds the
// multithreaded apartment, which uninitialised threads join implicitly.
bool MayActivate() noexcept;

}  // namespace zarvo::com::detail
