#include "library_data.h"

#include <cstring>
#include <limits>

#include "com/error.h"

namespace zarvo::automation::typelib {

namespace {

constexpr char kMagic[4] = {'Z', 'T', 'L', 'B'};
constexpr std::size_t kHeaderSize = 16;
constexpr VARTYPE kLastVarType = 72;  // VT_CLSID, the highest type a description may name

std::uint32_t Fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Little(v, 2); }
  void U32(std::uint32_t v) { Little(v, 4); }
  void I32(std::int32_t v) { Little(static_cast<std::uint32_t>(v), 4); }
  void I64(std::int64_t v) { Little(static_cast<std::uint64_t>(v), 8); }
  void F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Little(bits, 8);
  }
  void Str(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    for (BYTE b : g.Data4) U8(b);
  }
  void Count(std::size_t n) { U32(static_cast<std::uint32_t>(n)); }

  void Type(const TypeSpec& t) {
    Count(t.chain.size());
    for (VARTYPE vt : t.chain) U16(vt);
    U32(t.ref);
  }
  void Constant(const ConstantValue& c) {
    U16(c.vt);
    I64(c.integer);
    F64(c.real);
    Str(c.text);
  }

  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  void Little(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

[[noreturn]] void Corrupt() { throw com::HResultError(TYPE_E_INVDATAREAD, "type library data is truncated or corrupt"); }

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  std::uint8_t U8() {
    Need(1);
    return *p_++;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Little(8)); }
  double F64() {
    std::uint64_t bits = Little(8);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  std::string Str() {
    std::uint32_t n = U32();
    Need(n);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  GUID Guid() {
    GUID g;
    g.Data1 = U32();
    g.Data2 = U16();
    g.Data3 = U16();
    for (BYTE& b : g.Data4) b = U8();
    return g;
  }
  // A count of records each at least `min_record` bytes long: a count that
  // cannot fit in what remains is corrupt, so no huge allocation happens.
  std::size_t Count(std::size_t min_record) {
    std::uint32_t n = U32();
    if (min_record != 0 && n > static_cast<std::size_t>(end_ - p_) / min_record) Corrupt();
    return n;
  }
  TypeSpec Type() {
    TypeSpec t;
    std::size_t n = Count(2);
    t.chain.reserve(n);
    for (std::size_t i = 0; i < n; ++i) t.chain.push_back(U16());
    t.ref = U32();
    return t;
  }
  ConstantValue Constant() {
    ConstantValue c;
    c.vt = U16();
    c.integer = I64();
    c.real = F64();
    c.text = Str();
    return c;
  }
  bool AtEnd() const { return p_ == end_; }

 private:
  void Need(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) Corrupt();
  }
  std::uint64_t Little(int n) {
    Need(static_cast<std::size_t>(n));
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += n;
    return v;
  }
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

void CheckType(const TypeSpec& t, const LibraryData& lib, bool allow_void) {
  if (t.chain.empty()) Corrupt();
  for (std::size_t i = 0; i < t.chain.size(); ++i) {
    VARTYPE vt = t.chain[i];
    bool last = i + 1 == t.chain.size();
    bool wraps = vt == VT_PTR || vt == VT_SAFEARRAY;
    if (wraps == last) Corrupt();  // wrappers need an inner type; leaves end the chain
    if (vt == VT_USERDEFINED && t.ref >= lib.refs.size()) Corrupt();
    if (vt == VT_VOID && !(allow_void || i > 0)) Corrupt();
    if ((vt & ~VT_TYPEMASK) != 0 || vt > kLastVarType) Corrupt();
  }
}

void Validate(const LibraryData& lib) {
  for (const TypeRef& r : lib.refs) {
    if (r.import_index < -1) Corrupt();
    if (r.import_index == -1 && r.type_index >= lib.types.size()) Corrupt();
    if (r.import_index >= 0 && static_cast<std::size_t>(r.import_index) >= lib.imports.size()) Corrupt();
  }
  for (const TypeData& t : lib.types) {
    if (t.kind < TKIND_ENUM || t.kind >= TKIND_MAX) Corrupt();
    if (t.funcs.size() > 0xFFFF || t.vars.size() > 0xFFFF || t.impls.size() > 0xFFFF) Corrupt();
    for (const ImplData& i : t.impls) {
      if (i.ref >= lib.refs.size()) Corrupt();
    }
    if (t.kind == TKIND_ALIAS) CheckType(t.alias, lib, false);
    for (std::size_t i = 0; i < t.funcs.size(); ++i) {
      const FuncData& f = t.funcs[i];
      // A function-table slot follows from the function's place.
      if (t.kind == TKIND_INTERFACE && f.vtable_slot != t.inherited_slots + i) Corrupt();
      if (f.invkind != INVOKE_FUNC && f.invkind != INVOKE_PROPERTYGET && f.invkind != INVOKE_PROPERTYPUT &&
          f.invkind != INVOKE_PROPERTYPUTREF) {
        Corrupt();
      }
      if (f.params.size() > 0x7FFF) Corrupt();
      CheckType(f.result, lib, true);
      for (std::size_t i = 0; i < f.params.size(); ++i) {
        const ParamData& p = f.params[i];
        CheckType(p.type, lib, false);
        // Out-parameters are pointers, and the result parameter is the last.
        if ((p.flags & (PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) != 0 && p.type.chain.front() != VT_PTR) Corrupt();
        if ((p.flags & PARAMFLAG_FRETVAL) != 0 && i + 1 != f.params.size()) Corrupt();
      }
    }
    for (const VarData& v : t.vars) {
      if (v.kind < VAR_PERINSTANCE || v.kind > VAR_DISPATCH) Corrupt();
      CheckType(v.type, lib, false);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> Encode(const LibraryData& lib) {
  Writer w;
  w.Str(lib.name);
  w.Guid(lib.guid);
  w.U16(lib.major);
  w.U16(lib.minor);
  w.U32(lib.lcid);
  w.I32(lib.syskind);
  w.U16(lib.flags);
  w.Str(lib.help_string);
  w.Str(lib.help_file);
  w.U32(lib.help_context);

  w.Count(lib.imports.size());
  for (const ImportData& i : lib.imports) {
    w.Str(i.file);
    w.Guid(i.libid);
    w.U16(i.major);
    w.U16(i.minor);
  }
  w.Count(lib.refs.size());
  for (const TypeRef& r : lib.refs) {
    w.I32(r.import_index);
    w.U32(r.type_index);
    w.Guid(r.guid);
    w.Str(r.name);
  }
  w.Count(lib.types.size());
  for (const TypeData& t : lib.types) {
    w.Str(t.name);
    w.I32(t.kind);
    w.Guid(t.guid);
    w.U16(t.flags);
    w.U16(t.major);
    w.U16(t.minor);
    w.Str(t.help_string);
    w.U32(t.help_context);
    w.U16(t.inherited_slots);
    w.Type(t.alias);
    w.Count(t.impls.size());
    for (const ImplData& i : t.impls) {
      w.U32(i.ref);
      w.I32(i.flags);
    }
    w.Count(t.funcs.size());
    for (const FuncData& f : t.funcs) {
      w.Str(f.name);
      w.I32(f.memid);
      w.I32(f.invkind);
      w.U16(f.flags);
      w.U16(f.vtable_slot);
      w.Str(f.help_string);
      w.U32(f.help_context);
      w.Type(f.result);
      w.Count(f.params.size());
      for (const ParamData& p : f.params) {
        w.Str(p.name);
        w.Type(p.type);
        w.U16(p.flags);
        w.U8(p.default_value ? 1 : 0);
        if (p.default_value) w.Constant(*p.default_value);
      }
    }
    w.Count(t.vars.size());
    for (const VarData& v : t.vars) {
      w.Str(v.name);
      w.I32(v.memid);
      w.I32(v.kind);
      w.U16(v.flags);
      w.Type(v.type);
      w.Constant(v.value);
      w.Str(v.help_string);
      w.U32(v.help_context);
    }
  }

  std::vector<std::uint8_t> payload = std::move(w.bytes());
  Writer header;
  for (char c : kMagic) header.U8(static_cast<std::uint8_t>(c));
  header.U16(kFormatVersion);
  header.U16(0);
  header.U32(static_cast<std::uint32_t>(payload.size()));
  header.U32(Fnv1a(payload.data(), payload.size()));
  std::vector<std::uint8_t> out = std::move(header.bytes());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool LooksLikeTypeLibrary(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

LibraryData Decode(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || !LooksLikeTypeLibrary(data, size)) {
    throw com::HResultError(TYPE_E_UNSUPFORMAT, "not a type library");
  }
  if (size < kHeaderSize) Corrupt();
  Reader h(data + 4, kHeaderSize - 4);
  std::uint16_t version = h.U16();
  h.U16();
  std::uint32_t payload_size = h.U32();
  std::uint32_t checksum = h.U32();
  if (version != kFormatVersion) {
    throw com::HResultError(TYPE_E_UNSUPFORMAT, "type library format version " + std::to_string(version));
  }
  if (payload_size != size - kHeaderSize) Corrupt();
  const std::uint8_t* payload = data + kHeaderSize;
  if (Fnv1a(payload, payload_size) != checksum) Corrupt();

  Reader r(payload, payload_size);
  LibraryData lib;
  lib.name = r.Str();
  lib.guid = r.Guid();
  lib.major = r.U16();
  lib.minor = r.U16();
  lib.lcid = r.U32();
  lib.syskind = static_cast<SYSKIND>(r.I32());
  lib.flags = r.U16();
  lib.help_string = r.Str();
  lib.help_file = r.Str();
  lib.help_context = r.U32();
  if (lib.syskind < SYS_WIN16 || lib.syskind > SYS_WIN64) Corrupt();

  std::size_t n = r.Count(28);
  lib.imports.resize(n);
  for (ImportData& i : lib.imports) {
    i.file = r.Str();
    i.libid = r.Guid();
    i.major = r.U16();
    i.minor = r.U16();
  }
  n = r.Count(28);
  lib.refs.resize(n);
  for (TypeRef& ref : lib.refs) {
    ref.import_index = r.I32();
    ref.type_index = r.U32();
    ref.guid = r.Guid();
    ref.name = r.Str();
  }
  n = r.Count(40);
  lib.types.resize(n);
  for (TypeData& t : lib.types) {
    t.name = r.Str();
    t.kind = static_cast<TYPEKIND>(r.I32());
    t.guid = r.Guid();
    t.flags = r.U16();
    t.major = r.U16();
    t.minor = r.U16();
    t.help_string = r.Str();
    t.help_context = r.U32();
    t.inherited_slots = r.U16();
    t.alias = r.Type();
    t.impls.resize(r.Count(8));
    for (ImplData& i : t.impls) {
      i.ref = r.U32();
      i.flags = r.I32();
    }
    t.funcs.resize(r.Count(24));
    for (FuncData& f : t.funcs) {
      f.name = r.Str();
      f.memid = r.I32();
      f.invkind = static_cast<INVOKEKIND>(r.I32());
      f.flags = r.U16();
      f.vtable_slot = r.U16();
      f.help_string = r.Str();
      f.help_context = r.U32();
      f.result = r.Type();
      f.params.resize(r.Count(11));
      for (ParamData& p : f.params) {
        p.name = r.Str();
        p.type = r.Type();
        p.flags = r.U16();
        if (r.U8() != 0) p.default_value = r.Constant();
      }
    }
    t.vars.resize(r.Count(24));
    for (VarData& v : t.vars) {
      v.name = r.Str();
      v.memid = r.I32();
      v.kind = static_cast<VARKIND>(r.I32());
      v.flags = r.U16();
      v.type = r.Type();
      v.value = r.Constant();
      v.help_string = r.Str();
      v.help_context = r.U32();
    }
  }
  if (!r.AtEnd()) Corrupt();
  Validate(lib);
  return lib;
}

}  // namespace zarvo::automation::typelib
