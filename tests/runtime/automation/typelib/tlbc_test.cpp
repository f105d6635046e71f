// The type-library compiler: what it accepts, and the messages for what it
// does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "automation/typelib.h"
#include "com/com_ptr.h"
#include "support/temp_dir.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string errors;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TlbcTest : public ::testing::Test {
 protected:
  Result Compile(const std::string& source, const std::string& extra = "") {
    std::ofstream(dir_.path() / "in.idl") << source;
    std::string command = (BuildDir() / "bin" / "tlbc").string() + " " + (dir_.path() / "in.idl").string() +
                          " --tlb " + (dir_.path() / "out.tlb").string() + " --header " +
                          (dir_.path() / "out.h").string() + " -I " + (BuildDir() / "typelib").string() + " " +
                          extra + " 2> " + (dir_.path() / "errors.txt").string();
    int status = std::system(command.c_str());
    return {WEXITSTATUS(status), ReadText(dir_.path() / "errors.txt")};
  }

  static std::string Library(const std::string& body) {
    return "[uuid(0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0), version(1.2)]\n"
           "library Sample {\n"
           "  importlib(\"stdole2.tlb\");\n" +
           body + "\n};\n";
  }

  TempDir dir_;
};

TEST_F(TlbcTest, RejectsWhatCannotBeALibraryWithAPlacedMessage) {
  const std::string iface = "[uuid(00000001-0000-0000-0000-000000000001), dual] interface I : IDispatch { ";
  const std::pair<std::string, std::string> cases[] = {
      {"", "no library block"},
      {"library X { };", "needs a uuid attribute"},
      {Library("interface I : IDispatch { };"), "interface I needs a uuid attribute"},
      {Library("[uuid(nothex)] interface I : IDispatch { };"), "malformed uuid"},
      {Library(iface + "HRESULT F([in] IMissing* p); };"), "undefined type 'IMissing'"},
      {Library(iface + "HRESULT F([out, retval] long* a, [in] long b); };"), "retval parameter must be the last"},
      {Library(iface + "HRESULT F([out] long a); };"), "must be a pointer"},
      {Library(iface + "[propput] HRESULT P(); };"), "property put takes the value"},
      {Library(iface + "[id(1)] HRESULT F(); [id(1)] HRESULT G(); };"), "DISPID 1 is used twice"},
      {Library(iface + "[propget, propput] HRESULT P([out, retval] long* v); };"), "one of propget"},
      {Library("[uuid(00000001-0000-0000-0000-000000000001), dual] interface I : IUnknown { };"),
       "must derive from IDispatch"},
      {Library("enum E { a }; enum E { b };"), "'E' is defined twice"},
      {Library("enum E { a = b };"), "unknown constant 'b'"},
      {Library("[uuid(00000001-0000-0000-0000-000000000002)] coclass C { interface E; }; enum E { a };"),
       "'E' is not an interface"},
      {Library("importlib(\"nowhere.tlb\");"), "no such library"},
      {Library(iface + "HRESULT F([in] long a) };"), "expected ';'"},
      {Library("struct S { long a; };"), "not supported"},
  };
  for (const auto& [source, message] : cases) {
    Result r = Compile(source);
    EXPECT_EQ(r.status, 1) << source;
    EXPECT_NE(r.errors.find(message), std::string::npos) << "expected '" << message << "' in: " << r.errors;
  }
  // Messages carry the file and line.
  Result r = Compile(Library("\n\n" + iface + "HRESULT F([in] IMissing* p); };"));
  EXPECT_NE(r.errors.find("in.idl:6: undefined type 'IMissing'"), std::string::npos) << r.errors;
}

TEST_F(TlbcTest, AssignsDefaultDispidsAndWritesLoadableOutput) {
  Result r = Compile(Library(R"(
    // Members without id() are numbered from 0x60020000; a property's get
    // and put share one number.
    [uuid(00000001-0000-0000-0000-000000000001), dual, oleautomation]
    interface IThing : IDispatch {
      HRESULT Go();
      [propget] HRESULT Value([out, retval] long* v);
      [propput] HRESULT Value([in] long v);
      HRESULT Stop([in, defaultvalue(-3)] long code, [in, optional] VARIANT extra);
    };
    /* forward use of a later enumeration */
    [uuid(00000001-0000-0000-0000-000000000003)]
    interface IPlain : IUnknown { HRESULT Use([in] Mode m, [in] SAFEARRAY(BSTR) names); };
    typedef [uuid(00000001-0000-0000-0000-000000000004)] enum { mA = 0x10, mB, mC = mA | 0x100 } Mode;
  )"));
  ASSERT_EQ(r.status, 0) << r.errors;
  std::string header = ReadText(dir_.path() / "out.h");
  for (const char* expected : {"struct IThing : IDispatch {", "get_Value(LONG* v) = 0;", "put_Value(LONG v) = 0;",
                               "DISPID_IThing_Go = 1610743808;", "DISPID_IThing_Value = 1610743809;",
                               "enum Mode : int {", "mC = 272,", "struct IPlain : IUnknown {",
                               "Use(Mode m, SAFEARRAY* names) = 0;", "LIBID_Sample"}) {
    EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;
  }

  com::ComPtr<ITypeLib> lib;
  std::string tlb = (dir_.path() / "out.tlb").string();
  ASSERT_EQ(LoadTypeLib(std::u16string(tlb.begin(), tlb.end()).c_str(), lib.put()), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  com::ComPtr<ITypeInfo> thing;
  ASSERT_EQ(lib->GetTypeInfo(0, thing.put()), S_OK);
  HREFTYPE ref;
  ASSERT_EQ(thing->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  com::ComPtr<ITypeInfo> table;
  ASSERT_EQ(thing->GetRefTypeInfo(ref, table.put()), S_OK);
  const MEMBERID expected[] = {0x60020000, 0x60020001, 0x60020001, 0x60020002};
  for (UINT i = 0; i < 4; ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(table->GetFuncDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->memid, expected[i]);
  }
  FUNCDESC* stop = nullptr;
  ASSERT_EQ(table->GetFuncDesc(3, &stop), S_OK);
  ASSERT_NE(stop->lprgelemdescParam[0].paramdesc.pparamdescex, nullptr);
  EXPECT_EQ(stop->lprgelemdescParam[0].paramdesc.pparamdescex->varDefaultValue.lVal, -3);
  EXPECT_EQ(stop->cParamsOpt, 1);
}

// FNV-1a over a file's bytes: enough to notice any change in a written
// type library.
std::uint64_t Digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t h = 14695981039346656037ull;
  for (char c; in.get(c);) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Libraries registered by one build must load in the next: the binary form
// is pinned, byte for byte, for a sample that uses every record kind (the
// library record, imports, references, aliases, enumerations, interfaces,
// dispinterfaces, classes, parameters with defaults of every constant type)
// and for the libraries the build itself writes.
TEST_F(TlbcTest, BinaryFormIsStable) {
  Result r = Compile(Library(R"(
    typedef [uuid(00000001-0000-0000-0000-000000000010), helpstring("an alias")] long Amount;
    typedef [uuid(00000001-0000-0000-0000-000000000011)] enum { kLow = -2, kHigh = 0x7FFFFFFF } Level;
    [uuid(00000001-0000-0000-0000-000000000012), dual, oleautomation, helpstring("sample"), helpcontext(7)]
    interface ISample : IDispatch {
      [id(1), propget, helpstring("value")] HRESULT Value([out, retval] Amount* v);
      [id(1), propput] HRESULT Value([in] Amount v);
      [id(2), propputref] HRESULT Owner([in] IDispatch* v);
      [id(3)] HRESULT Mix([in, defaultvalue(2.5)] double d, [in, defaultvalue("x")] BSTR s,
                          [in, defaultvalue(-1)] VARIANT_BOOL b, [in, defaultvalue(kHigh)] Level l,
                          [in, optional] VARIANT o, [in, out] SAFEARRAY(VARIANT)* a, [out, retval] ISample** me);
    };
    [uuid(00000001-0000-0000-0000-000000000013)]
    dispinterface ISampleEvents { properties: methods: [id(1)] void Done([in] long code); };
    [uuid(00000001-0000-0000-0000-000000000014), helpstring("Sample Object")]
    coclass Sample { [default] interface ISample; [default, source] dispinterface ISampleEvents; };
  )"));
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(Digest(dir_.path() / "out.tlb"), 0x10493429a82a1daeull);
  EXPECT_EQ(Digest(BuildDir() / "typelib" / "stdole2.tlb"), 0x57f80adf00a2f579ull);
  EXPECT_EQ(Digest(BuildDir() / "typelib" / "dispatch_test.tlb"), 0x648f9e57b7b17b53ull);
}

// Every count in a library is checked against the smallest its records can
// be: a library importing many libraries with short file names is no less
// valid than one with long names.
TEST_F(TlbcTest, LibraryWithManyShortImportNamesLoads) {
  std::string imports;
  for (char name = 'a'; name <= 'f'; ++name) {
    std::ofstream(dir_.path() / (std::string(1, name) + ".idl"))
        << "[uuid(0000000" << name << "-0000-0000-0000-000000000001)] library L" << name << " { };\n";
    imports += std::string("importlib(\"") + name + "\");\n";
  }
  ASSERT_EQ(Compile(Library(imports), "-I " + dir_.path().string()).status, 0);
  com::ComPtr<ITypeLib> lib;
  std::string tlb = (dir_.path() / "out.tlb").string();
  EXPECT_EQ(LoadTypeLib(std::u16string(tlb.begin(), tlb.end()).c_str(), lib.put()), S_OK);
}

TEST_F(TlbcTest, SystemKindIsAnOption) {
  ASSERT_EQ(Compile(Library(""), "--syskind win32").status, 0);
  com::ComPtr<ITypeLib> lib;
  std::string tlb = (dir_.path() / "out.tlb").string();
  ASSERT_EQ(LoadTypeLib(std::u16string(tlb.begin(), tlb.end()).c_str(), lib.put()), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(Compile(Library(""), "--syskind vax").status, 2);
}

}  // namespace
}  // namespace zarvo::testing
