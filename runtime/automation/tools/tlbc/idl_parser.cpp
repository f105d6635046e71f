#include "idl_parser.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "scanner.h"

namespace zarvo::tlbc {

using namespace automation::typelib;

namespace {

struct Attribute {
  std::string name;
  std::vector<Token> args;  // uuid: one raw token
  int line = 0;
};

class Attributes {
 public:
  std::vector<Attribute> list;

  bool Has(const char* name) const { return Find(name) != nullptr; }
  const Attribute* Find(const char* name) const {
    for (const Attribute& a : list) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
};

std::optional<std::int64_t> ParseInteger(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == 'L' || t.back() == 'l' || t.back() == 'U' || t.back() == 'u')) t.pop_back();
  if (t.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    long long v = std::stoll(t, &used, 0);
    if (used != t.size()) {
      unsigned long long u = std::stoull(t, &used, 0);
      if (used != t.size()) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v;
  } catch (const std::exception&) {
    try {
      std::size_t used = 0;
      unsigned long long u = std::stoull(t, &used, 0);
      if (used != t.size()) return std::nullopt;
      return static_cast<std::int64_t>(u);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
}

std::optional<GUID> ParseGuidText(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '"'; }),
             text.end());
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  std::string braced = "{" + text + "}";
  char buf[39];
  std::copy(braced.begin(), braced.end(), buf);
  buf[38] = '\0';
  return com::ParseGuid(buf);
}

struct Builtin {
  const char* name;
  VARTYPE vt;
};
constexpr Builtin kBuiltins[] = {
    {"void", VT_VOID},          {"HRESULT", VT_HRESULT},     {"long", VT_I4},         {"LONG", VT_I4},
    {"int", VT_INT},            {"INT", VT_INT},             {"short", VT_I2},        {"SHORT", VT_I2},
    {"char", VT_I1},            {"CHAR", VT_I1},             {"byte", VT_UI1},        {"BYTE", VT_UI1},
    {"boolean", VT_UI1},        {"USHORT", VT_UI2},          {"WORD", VT_UI2},        {"ULONG", VT_UI4},
    {"DWORD", VT_UI4},          {"UINT", VT_UINT},           {"LCID", VT_UI4},        {"hyper", VT_I8},
    {"__int64", VT_I8},         {"LONGLONG", VT_I8},         {"int64", VT_I8},        {"ULONGLONG", VT_UI8},
    {"float", VT_R4},           {"FLOAT", VT_R4},            {"double", VT_R8},       {"DOUBLE", VT_R8},
    {"BSTR", VT_BSTR},          {"VARIANT", VT_VARIANT},     {"VARIANTARG", VT_VARIANT},
    {"VARIANT_BOOL", VT_BOOL},  {"DATE", VT_DATE},           {"CURRENCY", VT_CY},     {"CY", VT_CY},
    {"DECIMAL", VT_DECIMAL},    {"SCODE", VT_ERROR},         {"LPSTR", VT_LPSTR},     {"LPWSTR", VT_LPWSTR},
};

// A type name waiting for the whole library to be read before it resolves.
constexpr std::int32_t kUnresolved = -2;

class Parser {
 public:
  Parser(const std::string& text, const std::string& file, ImportResolver& imports, const CompileOptions& options)
      : sc_(text, file), file_(file), imports_(imports), options_(options) {}

  ParsedLibrary Run() {
    bool seen_library = false;
    while (sc_.Peek().kind != Tok::kEnd) {
      if (sc_.AcceptIdent("import")) {
        sc_.ExpectString();
        while (sc_.AcceptPunct(',')) sc_.ExpectString();
        sc_.ExpectPunct(';');
        continue;
      }
      if (sc_.IsIdent("cpp_quote") || sc_.IsIdent("midl_pragma")) {
        sc_.Next();
        if (sc_.IsIdent("warning")) sc_.Next();
        sc_.SkipParenGroup();
        sc_.AcceptPunct(';');
        continue;
      }
      Attributes attrs = ParseAttributes();
      if (!sc_.AcceptIdent("library")) sc_.Fail("expected 'library' but found '" + Scanner::Describe(sc_.Peek()) + "'");
      if (seen_library) sc_.Fail("only one library per source");
      seen_library = true;
      ParseLibrary(attrs);
    }
    if (!seen_library) sc_.Fail("no library block");
    return ParsedLibrary{std::move(lib_), std::move(imported_), std::move(ref_lines_), std::move(type_by_name_),
                         sc_.line()};
  }

 private:
  // ---- attributes -------------------------------------------------------

  Attributes ParseAttributes() {
    Attributes attrs;
    if (!sc_.AcceptPunct('[')) return attrs;
    if (sc_.AcceptPunct(']')) return attrs;
    do {
      Attribute a;
      a.line = sc_.Peek().line;
      a.name = sc_.ExpectIdent("an attribute");
      if (sc_.IsPunct('(')) {
        if (a.name == "uuid") {
          sc_.Next();
          Token raw;
          raw.kind = Tok::kString;
          raw.text = sc_.RawUntilParen();
          raw.line = sc_.line();
          a.args.push_back(raw);
          sc_.ExpectPunct(')');
        } else {
          sc_.Next();
          int depth = 1;
          while (true) {
            Token t = sc_.Next();
            if (t.kind == Tok::kEnd) sc_.Fail("unterminated attribute argument");
            if (t.kind == Tok::kPunct && t.text[0] == '(') ++depth;
            if (t.kind == Tok::kPunct && t.text[0] == ')' && --depth == 0) break;
            if (t.kind == Tok::kPunct && t.text[0] == ',' && depth == 1) continue;
            a.args.push_back(t);
          }
        }
      }
      attrs.list.push_back(std::move(a));
    } while (sc_.AcceptPunct(','));
    sc_.ExpectPunct(']');
    return attrs;
  }

  GUID Uuid(const Attributes& attrs, bool required, const std::string& what) {
    const Attribute* a = attrs.Find("uuid");
    if (a == nullptr) {
      if (required) sc_.Fail(what + " needs a uuid attribute");
      return GUID{};
    }
    if (a->args.size() != 1) sc_.Fail("uuid takes one identifier", a->line);
    std::optional<GUID> g = ParseGuidText(a->args[0].text);
    if (!g) sc_.Fail("malformed uuid '" + a->args[0].text + "'", a->line);
    return *g;
  }

  std::string StringArg(const Attributes& attrs, const char* name) {
    const Attribute* a = attrs.Find(name);
    if (a == nullptr) return {};
    if (a->args.size() != 1 || a->args[0].kind != Tok::kString) sc_.Fail(std::string(name) + " takes one string", a->line);
    return a->args[0].text;
  }

  std::optional<std::int64_t> IntegerArg(const Attributes& attrs, const char* name) {
    const Attribute* a = attrs.Find(name);
    if (a == nullptr) return std::nullopt;
    std::string text;
    for (const Token& t : a->args) text += t.text;
    std::optional<std::int64_t> v = ParseSignedText(text);
    if (!v) sc_.Fail(std::string(name) + " takes one integer", a->line);
    return v;
  }

  static std::optional<std::int64_t> ParseSignedText(const std::string& text) {
    if (!text.empty() && text[0] == '-') {
      auto v = ParseInteger(text.substr(1));
      if (!v) return std::nullopt;
      return -*v;
    }
    return ParseInteger(text);
  }

  void Version(const Attributes& attrs, std::uint16_t& major, std::uint16_t& minor) {
    const Attribute* a = attrs.Find("version");
    if (a == nullptr) return;
    std::string text;
    for (const Token& t : a->args) text += t.text;
    std::size_t dot = text.find('.');
    auto ma = ParseInteger(text.substr(0, dot));
    auto mi = dot == std::string::npos ? std::optional<std::int64_t>(0) : ParseInteger(text.substr(dot + 1));
    if (!ma || !mi || *ma < 0 || *ma > 0xFFFF || *mi < 0 || *mi > 0xFFFF) sc_.Fail("malformed version '" + text + "'", a->line);
    major = static_cast<std::uint16_t>(*ma);
    minor = static_cast<std::uint16_t>(*mi);
  }

  // ---- library ----------------------------------------------------------

  void ParseLibrary(const Attributes& attrs) {
    lib_.name = sc_.ExpectIdent("the library name");
    lib_.guid = Uuid(attrs, true, "library " + lib_.name);
    Version(attrs, lib_.major, lib_.minor);
    lib_.help_string = StringArg(attrs, "helpstring");
    lib_.help_file = StringArg(attrs, "helpfile");
    lib_.help_context = static_cast<std::uint32_t>(IntegerArg(attrs, "helpcontext").value_or(0));
    lib_.lcid = static_cast<LCID>(IntegerArg(attrs, "lcid").value_or(0));
    lib_.syskind = options_.syskind;
    if (attrs.Has("restricted")) lib_.flags |= LIBFLAG_FRESTRICTED;
    if (attrs.Has("control")) lib_.flags |= LIBFLAG_FCONTROL;
    if (attrs.Has("hidden")) lib_.flags |= LIBFLAG_FHIDDEN;

    sc_.ExpectPunct('{');
    while (!sc_.AcceptPunct('}')) {
      if (sc_.Peek().kind == Tok::kEnd) sc_.Fail("library block not closed");
      ParseLibraryItem();
    }
    sc_.AcceptPunct(';');
  }

  void ParseLibraryItem() {
    if (sc_.AcceptIdent("importlib")) {
      sc_.ExpectPunct('(');
      std::string file = sc_.ExpectString();
      sc_.ExpectPunct(')');
      sc_.ExpectPunct(';');
      Import(file);
      return;
    }
    if (sc_.IsIdent("cpp_quote")) {
      sc_.Next();
      sc_.SkipParenGroup();
      sc_.AcceptPunct(';');
      return;
    }
    if (sc_.AcceptIdent("typedef")) {
      ParseTypedef();
      return;
    }
    Attributes attrs = ParseAttributes();
    int line = sc_.Peek().line;
    if (sc_.AcceptIdent("interface")) {
      ParseInterface(attrs, line);
    } else if (sc_.AcceptIdent("dispinterface")) {
      ParseDispinterface(attrs, line);
    } else if (sc_.AcceptIdent("coclass")) {
      ParseCoclass(attrs, line);
    } else if (sc_.AcceptIdent("enum")) {
      std::string name = sc_.ExpectIdent("an enumeration name");
      ParseEnumBody(attrs, name, line);
      sc_.ExpectPunct(';');
    } else if (sc_.AcceptIdent("module") || sc_.AcceptIdent("struct") || sc_.AcceptIdent("union")) {
      sc_.Fail("modules, structures and unions are not supported in type libraries here");
    } else {
      sc_.Fail("unexpected '" + Scanner::Describe(sc_.Peek()) + "' in library");
    }
  }

  void Import(const std::string& file) {
    const LibraryData& imported = imports_.Load(file);
    ImportData entry;
    entry.file = file;
    entry.libid = imported.guid;
    entry.major = imported.major;
    entry.minor = imported.minor;
    lib_.imports.push_back(entry);
    imported_.push_back(&imported);
  }

  // ---- types ------------------------------------------------------------

  std::uint32_t RefFor(const std::string& name, int line) {
    auto it = ref_by_name_.find(name);
    if (it != ref_by_name_.end()) return it->second;
    TypeRef r;
    r.import_index = kUnresolved;
    r.name = name;
    lib_.refs.push_back(r);
    ref_lines_.push_back(line);
    auto index = static_cast<std::uint32_t>(lib_.refs.size() - 1);
    ref_by_name_[name] = index;
    return index;
  }

  TypeSpec ParseType() {
    int line = sc_.Peek().line;
    sc_.AcceptIdent("const");
    TypeSpec t;
    if (sc_.AcceptIdent("SAFEARRAY")) {
      sc_.ExpectPunct('(');
      TypeSpec inner = ParseType();
      sc_.ExpectPunct(')');
      t.chain.push_back(VT_SAFEARRAY);
      t.chain.insert(t.chain.end(), inner.chain.begin(), inner.chain.end());
      t.ref = inner.ref;
    } else if (sc_.AcceptIdent("enum")) {
      std::string name = sc_.ExpectIdent("an enumeration name");
      t.chain.push_back(VT_USERDEFINED);
      t.ref = RefFor(name, line);
    } else {
      bool is_unsigned = sc_.AcceptIdent("unsigned");
      bool is_signed = !is_unsigned && sc_.AcceptIdent("signed");
      std::string name;
      if (sc_.Peek().kind == Tok::kIdent) {
        name = sc_.Next().text;
      } else if (is_unsigned || is_signed) {
        name = "int";
      } else {
        sc_.Fail("expected a type but found '" + Scanner::Describe(sc_.Peek()) + "'");
      }
      if (name == "long" && sc_.IsIdent("long")) {
        sc_.Next();
        name = "hyper";
      }
      if ((name == "short" || name == "long") && sc_.IsIdent("int")) sc_.Next();
      VARTYPE vt = VT_EMPTY;
      for (const Builtin& b : kBuiltins) {
        if (name == b.name) vt = b.vt;
      }
      if (is_unsigned) {
        switch (vt) {
          case VT_I1: vt = VT_UI1; break;
          case VT_I2: vt = VT_UI2; break;
          case VT_I4: vt = VT_UI4; break;
          case VT_INT: vt = VT_UINT; break;
          case VT_I8: vt = VT_UI8; break;
          default: sc_.Fail("'unsigned " + name + "' is not a type", line);
        }
      }
      if (name == "IUnknown" || name == "IDispatch") {
        // One level of indirection is part of the automation type itself.
        if (!sc_.AcceptPunct('*')) sc_.Fail(name + " is used through a pointer", line);
        t.chain.push_back(name == "IUnknown" ? VT_UNKNOWN : VT_DISPATCH);
      } else if (vt != VT_EMPTY) {
        t.chain.push_back(vt);
      } else {
        t.chain.push_back(VT_USERDEFINED);
        t.ref = RefFor(name, line);
      }
    }
    while (sc_.AcceptPunct('*')) t.chain.insert(t.chain.begin(), VT_PTR);
    sc_.AcceptIdent("const");
    return t;
  }

  void ParseTypedef() {
    Attributes attrs = ParseAttributes();
    int line = sc_.Peek().line;
    if (sc_.AcceptIdent("enum")) {
      std::string tag;
      if (sc_.Peek().kind == Tok::kIdent) tag = sc_.Next().text;
      // The typedef's name names the enumeration; the tag only helps C.
      std::size_t index = BeginType(attrs, "", TKIND_ENUM, line);
      ParseEnumerators(index);
      std::string name = sc_.ExpectIdent("the enumeration's typedef name");
      NameType(index, name, line);
      while (sc_.AcceptPunct(',')) {
        sc_.AcceptPunct('*');
        sc_.ExpectIdent("a typedef name");
      }
      sc_.ExpectPunct(';');
      return;
    }
    TypeSpec aliased = ParseType();
    std::string name = sc_.ExpectIdent("the typedef name");
    sc_.ExpectPunct(';');
    std::size_t index = BeginType(attrs, name, TKIND_ALIAS, line);
    lib_.types[index].alias = aliased;
  }

  std::size_t BeginType(const Attributes& attrs, const std::string& name, TYPEKIND kind, int line) {
    TypeData t;
    t.kind = kind;
    const char* word = kind == TKIND_INTERFACE ? "interface " : kind == TKIND_DISPATCH ? "dispinterface "
                       : kind == TKIND_COCLASS ? "coclass " : "type ";
    t.guid = Uuid(attrs, kind == TKIND_INTERFACE || kind == TKIND_DISPATCH || kind == TKIND_COCLASS, word + name);
    Version(attrs, t.major, t.minor);
    t.help_string = StringArg(attrs, "helpstring");
    t.help_context = static_cast<std::uint32_t>(IntegerArg(attrs, "helpcontext").value_or(0));
    if (attrs.Has("hidden")) t.flags |= TYPEFLAG_FHIDDEN;
    if (attrs.Has("restricted")) t.flags |= TYPEFLAG_FRESTRICTED;
    if (attrs.Has("nonextensible")) t.flags |= TYPEFLAG_FNONEXTENSIBLE;
    if (attrs.Has("oleautomation")) t.flags |= TYPEFLAG_FOLEAUTOMATION;
    if (attrs.Has("dual")) t.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    if (attrs.Has("appobject")) t.flags |= TYPEFLAG_FAPPOBJECT;
    if (attrs.Has("licensed")) t.flags |= TYPEFLAG_FLICENSED;
    if (attrs.Has("control")) t.flags |= TYPEFLAG_FCONTROL;
    if (attrs.Has("aggregatable")) t.flags |= TYPEFLAG_FAGGREGATABLE;
    if (attrs.Has("proxy")) t.flags |= TYPEFLAG_FPROXY;
    if (kind == TKIND_COCLASS && !attrs.Has("noncreatable")) t.flags |= TYPEFLAG_FCANCREATE;
    if (kind == TKIND_DISPATCH) t.flags |= TYPEFLAG_FDISPATCHABLE;
    lib_.types.push_back(std::move(t));
    std::size_t index = lib_.types.size() - 1;
    if (!name.empty()) NameType(index, name, line);
    return index;
  }

  void NameType(std::size_t index, const std::string& name, int line) {
    if (type_by_name_.count(name) != 0) sc_.Fail("'" + name + "' is defined twice", line);
    lib_.types[index].name = name;
    type_by_name_[name] = index;
  }

  // A forward declaration creates nothing; the name resolves when defined.
  bool ForwardDeclaration() { return sc_.AcceptPunct(';'); }

  void ParseInterface(const Attributes& attrs, int line) {
    std::string name = sc_.ExpectIdent("an interface name");
    if (ForwardDeclaration()) return;
    std::size_t index = BeginType(attrs, name, TKIND_INTERFACE, line);
    if (sc_.AcceptPunct(':')) {
      int base_line = sc_.Peek().line;
      std::string base = sc_.ExpectIdent("a base interface");
      lib_.types[index].impls.push_back({RefFor(base, base_line), 0});
    } else if (name != "IUnknown") {
      sc_.Fail("interface " + name + " needs a base interface", line);
    }
    sc_.ExpectPunct('{');
    while (!sc_.AcceptPunct('}')) ParseMethod(index);
    sc_.AcceptPunct(';');
  }

  void ParseDispinterface(const Attributes& attrs, int line) {
    std::string name = sc_.ExpectIdent("a dispinterface name");
    if (ForwardDeclaration()) return;
    std::size_t index = BeginType(attrs, name, TKIND_DISPATCH, line);
    lib_.types[index].impls.push_back({RefFor("IDispatch", line), 0});
    sc_.ExpectPunct('{');
    if (sc_.AcceptIdent("properties")) {
      sc_.ExpectPunct(':');
      while (!sc_.IsIdent("methods") && !sc_.IsPunct('}')) ParseDispProperty(index);
    }
    if (sc_.AcceptIdent("methods")) {
      sc_.ExpectPunct(':');
      while (!sc_.IsPunct('}')) ParseMethod(index);
    }
    sc_.ExpectPunct('}');
    sc_.AcceptPunct(';');
  }

  void ParseDispProperty(std::size_t index) {
    Attributes attrs = ParseAttributes();
    VarData v;
    v.kind = VAR_DISPATCH;
    v.type = ParseType();
    v.name = sc_.ExpectIdent("a property name");
    sc_.ExpectPunct(';');
    v.memid = static_cast<MEMBERID>(IntegerArg(attrs, "id").value_or(MEMBERID_NIL));
    v.help_string = StringArg(attrs, "helpstring");
    v.help_context = static_cast<std::uint32_t>(IntegerArg(attrs, "helpcontext").value_or(0));
    if (attrs.Has("readonly")) v.flags |= VARFLAG_FREADONLY;
    if (attrs.Has("hidden")) v.flags |= VARFLAG_FHIDDEN;
    if (attrs.Has("restricted")) v.flags |= VARFLAG_FRESTRICTED;
    lib_.types[index].vars.push_back(std::move(v));
  }

  void ParseMethod(std::size_t index) {
    Attributes attrs = ParseAttributes();
    int line = sc_.Peek().line;
    FuncData f;
    f.result = ParseType();
    f.name = sc_.ExpectIdent("a method name");
    sc_.ExpectPunct('(');
    if (sc_.IsIdent("void")) {
      sc_.Next();
      if (sc_.IsPunct('*')) sc_.Fail("a parameter needs a name or a place", line);
    }
    if (!sc_.IsPunct(')')) {
      do {
        f.params.push_back(ParseParam());
      } while (sc_.AcceptPunct(','));
    }
    sc_.ExpectPunct(')');
    sc_.ExpectPunct(';');

    int kinds = 0;
    if (attrs.Has("propget")) f.invkind = INVOKE_PROPERTYGET, ++kinds;
    if (attrs.Has("propput")) f.invkind = INVOKE_PROPERTYPUT, ++kinds;
    if (attrs.Has("propputref")) f.invkind = INVOKE_PROPERTYPUTREF, ++kinds;
    if (kinds > 1) sc_.Fail(f.name + ": a member is one of propget, propput and propputref", line);
    if (auto id = IntegerArg(attrs, "id")) {
      f.memid = static_cast<MEMBERID>(*id);
    }
    f.help_string = StringArg(attrs, "helpstring");
    f.help_context = static_cast<std::uint32_t>(IntegerArg(attrs, "helpcontext").value_or(0));
    static constexpr std::pair<const char*, std::uint16_t> kFlags[] = {
        {"restricted", FUNCFLAG_FRESTRICTED},       {"source", FUNCFLAG_FSOURCE},
        {"bindable", FUNCFLAG_FBINDABLE},           {"requestedit", FUNCFLAG_FREQUESTEDIT},
        {"displaybind", FUNCFLAG_FDISPLAYBIND},     {"defaultbind", FUNCFLAG_FDEFAULTBIND},
        {"hidden", FUNCFLAG_FHIDDEN},               {"defaultcollelem", FUNCFLAG_FDEFAULTCOLLELEM},
        {"uidefault", FUNCFLAG_FUIDEFAULT},         {"nonbrowsable", FUNCFLAG_FNONBROWSABLE},
        {"immediatebind", FUNCFLAG_FIMMEDIATEBIND}, {"replaceable", FUNCFLAG_FREPLACEABLE},
    };
    for (const auto& [attr, flag] : kFlags) {
      if (attrs.Has(attr)) f.flags |= flag;
    }
    CheckParams(f, line);
    lib_.types[index].funcs.push_back(std::move(f));
  }

  void CheckParams(const FuncData& f, int line) {
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      const ParamData& p = f.params[i];
      if ((p.flags & PARAMFLAG_FRETVAL) != 0) {
        if (i + 1 != f.params.size()) sc_.Fail(f.name + ": the retval parameter must be the last", line);
        if ((p.flags & PARAMFLAG_FOUT) == 0) sc_.Fail(f.name + ": a retval parameter is also [out]", line);
      }
      if ((p.flags & PARAMFLAG_FOUT) != 0 && p.type.chain.front() != VT_PTR) {
        sc_.Fail(f.name + ": [out] parameter '" + p.name + "' must be a pointer", line);
      }
    }
    if (f.invkind == INVOKE_PROPERTYPUT || f.invkind == INVOKE_PROPERTYPUTREF) {
      if (f.params.empty() || (f.params.back().flags & PARAMFLAG_FOUT) != 0) {
        sc_.Fail(f.name + ": a property put takes the value as its last [in] parameter", line);
      }
    }
  }

  ParamData ParseParam() {
    Attributes attrs = ParseAttributes();
    ParamData p;
    p.type = ParseType();
    if (sc_.Peek().kind == Tok::kIdent) p.name = sc_.Next().text;
    if (sc_.AcceptPunct('[')) {  // fixed arrays: not an automation type
      sc_.Fail("array parameters are not supported");
    }
    bool in = attrs.Has("in");
    bool out = attrs.Has("out");
    if (in || !out) p.flags |= PARAMFLAG_FIN;
    if (out) p.flags |= PARAMFLAG_FOUT;
    if (attrs.Has("retval")) p.flags |= PARAMFLAG_FRETVAL;
    if (attrs.Has("lcid")) p.flags |= PARAMFLAG_FLCID;
    if (attrs.Has("optional")) p.flags |= PARAMFLAG_FOPT;
    if (const Attribute* d = attrs.Find("defaultvalue")) {
      p.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
      p.default_value = DefaultValue(*d);
    }
    return p;
  }

  ConstantValue DefaultValue(const Attribute& a) {
    ConstantValue c;
    if (a.args.size() == 1 && a.args[0].kind == Tok::kString) {
      c.vt = VT_BSTR;
      c.text = a.args[0].text;
      return c;
    }
    std::string text;
    for (const Token& t : a.args) text += t.text;
    if (auto v = ParseSignedText(text)) {
      c.vt = VT_I4;
      c.integer = *v;
      return c;
    }
    if (text == "TRUE" || text == "VARIANT_TRUE" || text == "FALSE" || text == "VARIANT_FALSE") {
      c.vt = VT_BOOL;
      c.integer = text[0] == 'T' || text[8] == 'T' ? -1 : 0;
      return c;
    }
    auto constant = constants_.find(text);
    if (constant != constants_.end()) {
      c.vt = VT_I4;
      c.integer = constant->second;
      return c;
    }
    try {
      std::size_t used = 0;
      double d = std::stod(text, &used);
      if (used == text.size()) {
        c.vt = VT_R8;
        c.real = d;
        return c;
      }
    } catch (const std::exception&) {
    }
    sc_.Fail("unsupported default value '" + text + "'", a.line);
  }

  void ParseCoclass(const Attributes& attrs, int line) {
    std::string name = sc_.ExpectIdent("a class name");
    if (ForwardDeclaration()) return;
    std::size_t index = BeginType(attrs, name, TKIND_COCLASS, line);
    sc_.ExpectPunct('{');
    while (!sc_.AcceptPunct('}')) {
      Attributes member = ParseAttributes();
      if (!sc_.AcceptIdent("interface") && !sc_.AcceptIdent("dispinterface")) {
        sc_.Fail("expected 'interface' or 'dispinterface' in coclass " + name);
      }
      int member_line = sc_.Peek().line;
      std::string iface = sc_.ExpectIdent("an interface name");
      sc_.ExpectPunct(';');
      ImplData impl;
      impl.ref = RefFor(iface, member_line);
      if (member.Has("default")) impl.flags |= IMPLTYPEFLAG_FDEFAULT;
      if (member.Has("source")) impl.flags |= IMPLTYPEFLAG_FSOURCE;
      if (member.Has("restricted")) impl.flags |= IMPLTYPEFLAG_FRESTRICTED;
      if (member.Has("defaultvtable")) impl.flags |= IMPLTYPEFLAG_FDEFAULTVTABLE;
      lib_.types[index].impls.push_back(impl);
    }
    sc_.AcceptPunct(';');
  }

  void ParseEnumBody(const Attributes& attrs, const std::string& name, int line) {
    std::size_t index = BeginType(attrs, name, TKIND_ENUM, line);
    ParseEnumerators(index);
  }

  void ParseEnumerators(std::size_t index) {
    sc_.ExpectPunct('{');
    std::int64_t next = 0;
    while (!sc_.AcceptPunct('}')) {
      Attributes attrs = ParseAttributes();
      int line = sc_.Peek().line;
      VarData v;
      v.kind = VAR_CONST;
      // Enumerators are members too, numbered the way the platform numbers them.
      v.memid = static_cast<MEMBERID>(0x40000000 + lib_.types[index].vars.size());
      v.name = sc_.ExpectIdent("an enumerator");
      v.type.chain = {VT_INT};
      if (sc_.AcceptPunct('=')) next = ConstantExpression(line);
      if (next < INT32_MIN || next > UINT32_MAX) sc_.Fail("enumerator " + v.name + " does not fit 32 bits", line);
      v.value.vt = VT_I4;
      v.value.integer = static_cast<std::int32_t>(next);
      v.help_string = StringArg(attrs, "helpstring");
      v.help_context = static_cast<std::uint32_t>(IntegerArg(attrs, "helpcontext").value_or(0));
      if (attrs.Has("hidden")) v.flags |= VARFLAG_FHIDDEN;
      if (attrs.Has("restricted")) v.flags |= VARFLAG_FRESTRICTED;
      constants_[v.name] = v.value.integer;
      lib_.types[index].vars.push_back(std::move(v));
      ++next;
      if (!sc_.AcceptPunct(',')) {
        sc_.ExpectPunct('}');
        break;
      }
    }
  }

  // Integer literals and earlier enumerators, combined with unary minus,
  // |, + and << (what flag enumerations use).
  std::int64_t ConstantExpression(int line) {
    std::int64_t value = ConstantTerm(line);
    while (true) {
      if (sc_.AcceptPunct('|')) {
        value |= ConstantTerm(line);
      } else if (sc_.AcceptPunct('+')) {
        value += ConstantTerm(line);
      } else if (sc_.IsPunct('<')) {
        sc_.Next();
        sc_.ExpectPunct('<');
        value <<= ConstantTerm(line);
      } else {
        return value;
      }
    }
  }

  std::int64_t ConstantTerm(int line) {
    if (sc_.AcceptPunct('-')) return -ConstantTerm(line);
    if (sc_.AcceptPunct('(')) {
      std::int64_t v = ConstantExpression(line);
      sc_.ExpectPunct(')');
      return v;
    }
    Token t = sc_.Next();
    if (t.kind == Tok::kNumber) {
      if (auto v = ParseInteger(t.text)) return *v;
    } else if (t.kind == Tok::kIdent) {
      auto it = constants_.find(t.text);
      if (it != constants_.end()) return it->second;
      sc_.Fail("unknown constant '" + t.text + "'", line);
    }
    sc_.Fail("expected an integer constant but found '" + Scanner::Describe(t) + "'", line);
  }

  Scanner sc_;
  std::string file_;
  ImportResolver& imports_;
  CompileOptions options_;
  LibraryData lib_;
  std::vector<const LibraryData*> imported_;
  std::map<std::string, std::uint32_t> ref_by_name_;
  std::vector<int> ref_lines_;
  std::map<std::string, std::size_t> type_by_name_;
  std::map<std::string, std::int64_t> constants_;
};

}  // namespace

ParsedLibrary ParseLibrarySource(const std::string& text, const std::string& file, ImportResolver& imports,
                                 const CompileOptions& options) {
  return Parser(text, file, imports, options).Run();
}

}  // namespace zarvo::tlbc
