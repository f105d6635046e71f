#include "typelib/names.h"

#include <new>

#include "text/code_page.h"

namespace zarvo::automation::typelib {

namespace {

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

BSTR AllocString(const std::u16string& s) {
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

void SetDocumentation(const std::string& name, const std::string& doc, std::uint32_t context, const std::string& file,
                      BSTR* name_out, BSTR* doc_out, DWORD* context_out, BSTR* file_out) {
  BSTR n = nullptr, d = nullptr, f = nullptr;
  try {
    if (name_out) n = AllocString(text::Utf8ToWide(name));
    if (doc_out && !doc.empty()) d = AllocString(text::Utf8ToWide(doc));
    if (file_out && !file.empty()) f = AllocString(text::Utf8ToWide(file));
  } catch (...) {
    SysFreeString(n);
    SysFreeString(d);
    throw;
  }
  if (name_out) *name_out = n;
  if (doc_out) *doc_out = d;
  if (context_out) *context_out = context;
  if (file_out) *file_out = f;
}

}  // namespace zarvo::automation::typelib
