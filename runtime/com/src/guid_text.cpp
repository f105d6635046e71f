// GUID text forms and random GUIDs.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "com/coapi.h"

namespace {

constexpr int kGuidChars = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

void Format(const GUID& g, OLECHAR* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int at = 0;
  auto put_hex = [&](unsigned long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) out[at++] = static_cast<OLECHAR>(kHex[(value >> (4 * i)) & 0xF]);
  };
  out[at++] = u'{';
  put_hex(g.Data1, 8);
  out[at++] = u'-';
  put_hex(g.Data2, 4);
  out[at++] = u'-';
  put_hex(g.Data3, 4);
  out[at++] = u'-';
  put_hex(g.Data4[0], 2);
  put_hex(g.Data4[1], 2);
  out[at++] = u'-';
  for (int i = 2; i < 8; ++i) put_hex(g.Data4[i], 2);
  out[at++] = u'}';
  out[at] = 0;
}

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Exactly the braced 38-character form, hexadecimal digits in either case.
bool Parse(LPCOLESTR text, GUID* out) {
  for (int i = 0; i < kGuidChars; ++i) {
    if (text[i] == 0) return false;
  }
  if (text[kGuidChars] != 0 || text[0] != u'{' || text[37] != u'}') return false;
  for (int dash : {9, 14, 19, 24}) {
    if (text[dash] != u'-') return false;
  }
  auto read = [&](int from, int digits, unsigned long long* value) {
    *value = 0;
    for (int i = 0; i < digits; ++i) {
      const int v = HexValue(text[from + i]);
      if (v < 0) return false;
      *value = (*value << 4) | static_cast<unsigned>(v);
    }
    return true;
  };
  unsigned long long v = 0;
  GUID g{};
  if (!read(1, 8, &v)) return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!read(10, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!read(15, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!read(kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *out = g;
  return true;
}

HRESULT AllocatedText(REFGUID guid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  Format(guid, *text);
  return S_OK;
}

}  // namespace

extern "C" {

ZARVO_EXPORT int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars) {
  if (text == nullptr || max_chars < kGuidChars + 1) return 0;
  Format(guid, text);
  return kGuidChars + 1;
}

ZARVO_EXPORT HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return AllocatedText(clsid, text); }

ZARVO_EXPORT HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return AllocatedText(iid, text); }

ZARVO_EXPORT HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (iid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *iid = IID_NULL;
    return S_OK;
  }
  return Parse(text, iid) ? S_OK : E_INVALIDARG;
}

ZARVO_EXPORT HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  if (text == nullptr) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  if (text[0] == u'{') {
    if (Parse(text, clsid)) return S_OK;
    *clsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(text, clsid);
}

ZARVO_EXPORT HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  BYTE bytes[sizeof(GUID)];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    filled += static_cast<std::size_t>(got);
  }
  std::memcpy(guid, bytes, sizeof bytes);
  // Version 4 (random) in the top nibble of Data3; variant 10xx (RFC 4122)
  // in the top bits of Data4[0].
  guid->Data3 = static_cast<WORD>((guid->Data3 & 0x0FFF) | 0x4000);
  guid->Data4[0] = static_cast<BYTE>((guid->Data4[0] & 0x3F) | 0x80);
  return S_OK;
}

}  // extern "C"
