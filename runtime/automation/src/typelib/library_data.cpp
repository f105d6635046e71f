/*
 * Reads and writes the binary type-library format. Each record's field order is stated once by a
 * Fields overload, and three visitors walk that order: Writer emits bytes, Reader parses them
 * back, and SizeCounter finds each record's smallest encoding so that a vector count can be
 * rejected before anything is allocated. Decode checks the header's magic, version, payload size
 * and FNV-1a checksum, reads the whole payload, requires that no bytes are left over, and then
 * lets Validate check enumeration ranges, counts, type chains and table indexes.
 */
#include "library_data.h"

#include <concepts>
#include <cstring>
#include <type_traits>

#include "com/error.h"

namespace zarvo::automation::typelib {

namespace {

constexpr char kMagic[4] = {'Z', 'T', 'L', 'B'};
// Four magic bytes, u16 version, u16 reserved, u32 payload size and u32 checksum: 4+2+2+4+4 = 16.
constexpr std::size_t kHeaderSize = 16;
constexpr VARTYPE kLastVarType = 72;  // VT_CLSID, the highest type a description may name

// Standard 32-bit FNV-1a with its usual offset basis and prime; an empty payload hashes to the
// basis unchanged.
std::uint32_t Fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// ---- The field order of the binary form, stated once ----------------------
//
// Each record lists its fields in the order they are written; the writer and
// the reader both walk these lists, so the two directions cannot drift
// apart. A field's C++ type fixes its encoding: integers and enumerations by
// their width (enumerations as i32), strings and vectors behind a u32
// count, an optional value behind a u8 presence flag.

template <class Record, class T>
concept RecordOf = std::same_as<std::remove_const_t<T>, Record>;

// RecordOf accepts both Record and const Record, so a single overload serves Writer and
// SizeCounter, which pass const records, and Reader, which fills mutable ones.
template <class Io, class T> requires RecordOf<TypeSpec, T>
void Fields(Io& io, T& t) { io(t.chain, t.ref); }

template <class Io, class T> requires RecordOf<ConstantValue, T>
void Fields(Io& io, T& c) { io(c.vt, c.integer, c.real, c.text); }

template <class Io, class T> requires RecordOf<ImportData, T>
void Fields(Io& io, T& i) { io(i.file, i.libid, i.major, i.minor); }

template <class Io, class T> requires RecordOf<TypeRef, T>
void Fields(Io& io, T& r) { io(r.import_index, r.type_index, r.guid, r.name); }

template <class Io, class T> requires RecordOf<ImplData, T>
void Fields(Io& io, T& i) { io(i.ref, i.flags); }

template <class Io, class T> requires RecordOf<ParamData, T>
void Fields(Io& io, T& p) { io(p.name, p.type, p.flags, p.default_value); }

template <class Io, class T> requires RecordOf<FuncData, T>
void Fields(Io& io, T& f) {
  // The encoding follows this list, not the struct's declaration order; here vtable_slot comes
  // right after flags.
  io(f.name, f.memid, f.invkind, f.flags, f.vtable_slot, f.help_string, f.help_context, f.result, f.params);
}

template <class Io, class T> requires RecordOf<VarData, T>
void Fields(Io& io, T& v) { io(v.name, v.memid, v.kind, v.flags, v.type, v.value, v.help_string, v.help_context); }

template <class Io, class T> requires RecordOf<TypeData, T>
void Fields(Io& io, T& t) {
  io(t.name, t.kind, t.guid, t.flags, t.major, t.minor, t.help_string, t.help_context, t.inherited_slots, t.alias,
     t.impls, t.funcs, t.vars);
}

template <class Io, class T> requires RecordOf<LibraryData, T>
void Fields(Io& io, T& lib) {
  io(lib.name, lib.guid, lib.major, lib.minor, lib.lcid, lib.syskind, lib.flags, lib.help_string, lib.help_file,
     lib.help_context, lib.imports, lib.refs, lib.types);
}

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Counts the fewest bytes a record can take in the binary form.
class SizeCounter {
 public:
  template <class... T>
  void operator()(const T&...) {
    (Add<T>(), ...);
  }
  std::size_t total() const { return total_; }

 private:
  template <class T>
  void Add() {
    // Arithmetic fields cost their size, enums 4, a GUID 16, strings and vectors only their u32
    // count (they may be empty), and optionals only their presence byte. Records recurse over a
    // default instance, so TypeSpec = 4 + 4 = 8 and ConstantValue = 2 + 8 + 8 + 4 = 22.
    if constexpr (std::is_arithmetic_v<T>) {
      total_ += sizeof(T);
    } else if constexpr (std::is_enum_v<T>) {
      total_ += 4;
    } else if constexpr (std::is_same_v<T, GUID>) {
      total_ += 16;
    } else if constexpr (std::is_same_v<T, std::string> || kIsVector<T>) {
      total_ += 4;
    } else if constexpr (kIsOptional<T>) {
      total_ += 1;
    } else {
      const T record{};
      Fields(*this, record);
    }
  }
  std::size_t total_ = 0;
};

// The fewest bytes a `T` takes: a count read from the data that needs more
// than what remains is corrupt, so no huge allocation happens.
template <class T>
std::size_t MinimumSize() {
  // Computed once per type and cached in a function-local static.
  static const std::size_t size = [] {
    SizeCounter counter;
    counter(T{});
    return counter.total();
  }();
  return size;
}

class Writer {
 public:
  template <class... T>
  void operator()(const T&... fields) {
    (Put(fields), ...);
  }

  template <class T>
  void Put(const T& v) {
    // The double's exact bit pattern is written as a u64, so it round-trips without conversion.
    if constexpr (std::is_same_v<T, double>) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      Little(bits, 8);
    } else if constexpr (std::is_enum_v<T>) {
      Little(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 4);
    } else if constexpr (std::is_integral_v<T>) {
      // Converting to the unsigned type of the same width first means int32 -1 becomes 0xFFFFFFFF
      // and is written as FF FF FF FF.
      Little(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v)), sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
      Put(static_cast<std::uint32_t>(v.size()));
      out_.insert(out_.end(), v.begin(), v.end());
    } else if constexpr (std::is_same_v<T, GUID>) {
      (*this)(v.Data1, v.Data2, v.Data3);
      // Data1, Data2 and Data3 are little-endian, followed by the eight Data4 bytes in order: 16
      // bytes, the same as SizeCounter counts.
      for (BYTE b : v.Data4) Put(b);
    } else if constexpr (kIsVector<T>) {
      Put(static_cast<std::uint32_t>(v.size()));
      for (const auto& element : v) Put(element);
    } else if constexpr (kIsOptional<T>) {
      Put(static_cast<std::uint8_t>(v ? 1 : 0));
      if (v) Put(*v);
    } else {
      Fields(*this, v);
    }
  }

  std::vector<std::uint8_t>& bytes() { return out_; }

 private:
  // Least significant byte first, writing only `n` bytes of `v`.
  void Little(std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

[[noreturn]] void Corrupt() { throw com::HResultError(TYPE_E_INVDATAREAD, "type library data is truncated or corrupt"); }

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  template <class... T>
  void operator()(T&... fields) {
    (Get(fields), ...);
  }

  template <class T>
  void Get(T& v) {
    if constexpr (std::is_same_v<T, double>) {
      std::uint64_t bits = Little(8);
      std::memcpy(&v, &bits, 8);
    } else if constexpr (std::is_enum_v<T>) {
      v = static_cast<T>(static_cast<std::int32_t>(Little(4)));
    } else if constexpr (std::is_integral_v<T>) {
      // Truncates the assembled value to T's width; for signed types the top bit becomes the sign,
      // so FF FF FF FF reads back as int32 -1.
      v = static_cast<T>(Little(sizeof(T)));
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::uint32_t n = Read<std::uint32_t>();
      // The declared length is checked against the remaining bytes before anything is copied.
      Need(n);
      v.assign(reinterpret_cast<const char*>(p_), n);
      p_ += n;
    } else if constexpr (std::is_same_v<T, GUID>) {
      (*this)(v.Data1, v.Data2, v.Data3);
      for (BYTE& b : v.Data4) Get(b);
    } else if constexpr (kIsVector<T>) {
      // Count rejects a count larger than the remaining bytes could hold, so resize never
      // allocates for impossible data; with 100 bytes left, a vector of TypeSpec (at least 8 bytes
      // each) may hold at most 12 elements.
      v.resize(Count(MinimumSize<typename T::value_type>()));
      for (auto& element : v) Get(element);
    } else if constexpr (kIsOptional<T>) {
      // Resets first so that an absent value never keeps a previous one.
      v.reset();
      if (Read<std::uint8_t>() != 0) Get(v.emplace());
    } else {
      Fields(*this, v);
    }
  }

  template <class T>
  T Read() {
    T v{};
    Get(v);
    return v;
  }

  bool AtEnd() const { return p_ == end_; }

 private:
  // A count of records each at least `min_record` bytes long.
  std::size_t Count(std::size_t min_record) {
    std::uint32_t n = Read<std::uint32_t>();
    // Dividing rather than multiplying cannot overflow; min_record is at least 2, because every
    // element type encodes to at least a u16 or a u32 count.
    if (n > static_cast<std::size_t>(end_ - p_) / min_record) Corrupt();
    return n;
  }
  void Need(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) Corrupt();
  }
  std::uint64_t Little(std::size_t n) {
    Need(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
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
    // {VT_PTR} alone fails because it has no inner type, and {VT_I4, VT_I4} fails because a leaf
    // appears before the end; {VT_PTR, VT_I4} passes.
    if (wraps == last) Corrupt();  // wrappers need an inner type; leaves end the chain
    // `ref` is checked only when a VT_USERDEFINED actually appears in the chain.
    if (vt == VT_USERDEFINED && t.ref >= lib.refs.size()) Corrupt();
    // VT_VOID is allowed at the top only for a function result; behind a wrapper it is always
    // allowed, e.g. {VT_PTR, VT_VOID}.
    if (vt == VT_VOID && !(allow_void || i > 0)) Corrupt();
    // Flag bits above VT_TYPEMASK such as VT_ARRAY or VT_BYREF are rejected; arrays and pointers
    // are expressed as VT_SAFEARRAY and VT_PTR chain entries instead.
    if ((vt & ~VT_TYPEMASK) != 0 || vt > kLastVarType) Corrupt();
  }
}

void Validate(const LibraryData& lib) {
  if (lib.syskind < SYS_WIN16 || lib.syskind > SYS_WIN64) Corrupt();
  for (const TypeRef& r : lib.refs) {
    // -1 means this library, whose refs are checked by type index; an imported ref is checked only
    // for its import index.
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
      // Only a result may be void at the top; parameters pass false.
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

// The payload is written first because the header needs its size and checksum.
std::vector<std::uint8_t> Encode(const LibraryData& lib) {
  Writer w;
  w.Put(lib);

  std::vector<std::uint8_t> payload = std::move(w.bytes());
  Writer header;
  for (char c : kMagic) header.Put(static_cast<std::uint8_t>(c));
  header(kFormatVersion, std::uint16_t{0}, static_cast<std::uint32_t>(payload.size()),
         Fnv1a(payload.data(), payload.size()));
  std::vector<std::uint8_t> out = std::move(header.bytes());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool LooksLikeTypeLibrary(const std::uint8_t* data, std::size_t size) {
  // Checks only the magic; Decode checks everything else.
  return size >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

LibraryData Decode(const std::uint8_t* data, std::size_t size) {
  // Data without the magic is reported as another format (TYPE_E_UNSUPFORMAT); later failures are
  // reported as corruption.
  if (data == nullptr || !LooksLikeTypeLibrary(data, size)) {
    throw com::HResultError(TYPE_E_UNSUPFORMAT, "not a type library");
  }
  if (size < kHeaderSize) Corrupt();
  // Reads the 12 header bytes that follow the magic.
  Reader h(data + 4, kHeaderSize - 4);
  std::uint16_t version = 0;
  std::uint16_t reserved = 0;
  std::uint32_t payload_size = 0;
  std::uint32_t checksum = 0;
  h(version, reserved, payload_size, checksum);
  if (version != kFormatVersion) {
    throw com::HResultError(TYPE_E_UNSUPFORMAT, "type library format version " + std::to_string(version));
  }
  // The declared size must match exactly, so both truncated data and bytes after the payload are
  // rejected.
  if (payload_size != size - kHeaderSize) Corrupt();
  const std::uint8_t* payload = data + kHeaderSize;
  if (Fnv1a(payload, payload_size) != checksum) Corrupt();

  Reader r(payload, payload_size);
  LibraryData lib;
  r.Get(lib);
  // Bytes left over after the library record mean the data does not match the field lists.
  if (!r.AtEnd()) Corrupt();
  // Validation runs only after a complete parse, so index checks can compare against the final
  // table sizes.
  Validate(lib);
  return lib;
}

}  // namespace zarvo::automation::typelib
