// The test server's contract: one class with a vtable-only interface, for
// the activation tests. Clients include this header only; the library is
// reached through the registry and dlopen.
#pragma once

#include "com/unknown.h"

inline constexpr CLSID CLSID_TestCalculator = zarvo::com::ParseGuid("{3F9A7C21-5D4E-4B8A-9E1F-2A6B8C0D4E51}");
inline constexpr IID IID_ICalculator = zarvo::com::ParseGuid("{3F9A7C21-5D4E-4B8A-9E1F-2A6B8C0D4E52}");
inline constexpr char16_t kTestCalculatorProgId[] = u"Zarvo.TestCalculator";

struct ICalculator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
  // Objects of this class alive in the library, for lifetime checks.
  virtual HRESULT STDMETHODCALLTYPE LiveObjects(LONG* count) = 0;
};

ZARVO_INTERFACE(ICalculator, IUnknown, IID_ICalculator);
