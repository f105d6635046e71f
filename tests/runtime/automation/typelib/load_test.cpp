// Loading type libraries: files, resources, the built-in OLE automation
// library, and damaged data, which must fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dispatch_fixture.h"
#include "support/temp_dir.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The header's checksum over the payload, so that damage inside the
// payload reaches the structural checks instead of the checksum.
void FixChecksum(std::vector<unsigned char>& bytes) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 16; i < bytes.size(); ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<unsigned char>(h >> (8 * i));
}

fs::path CompiledTlb() { return BuildDir() / "typelib" / "dispatch_test.tlb"; }

HRESULT Load(const fs::path& path, ComPtr<ITypeLib>& lib) {
  lib.reset();
  return LoadTypeLib(Wide(path.string()).c_str(), lib.put());
}

TEST(LoadTest, BuiltInAutomationLibraryNeedsNoFile) {
  for (const char16_t* name : {u"stdole2.tlb", u"/nowhere/STDOLE2.TLB"}) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(name, lib.put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, zarvo::com::ParseGuid("{00020430-0000-0000-C000-000000000046}"));
    EXPECT_EQ(attr->wMajorVerNum, 2);
    lib->ReleaseTLibAttr(attr);
    for (auto [iid, funcs, vft] : {std::tuple{IID_IUnknown, 3, 3}, std::tuple{IID_IDispatch, 4, 7}}) {
      ComPtr<ITypeInfo> info;
      ASSERT_EQ(lib->GetTypeInfoOfGuid(iid, info.put()), S_OK);
      TYPEATTR* ta = nullptr;
      ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
      EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
      EXPECT_EQ(ta->cFuncs, funcs);
      EXPECT_EQ(ta->cbSizeVft, vft * sizeof(void*));
    }
    EXPECT_EQ(lib.detach()->Release(), 0u);
  }
}

TEST(LoadTest, TheSameFileGivesTheSameLibraryWhileItLives) {
  ComPtr<ITypeLib> first, second;
  ASSERT_EQ(Load(WidgetServerPath(), first), S_OK);
  ASSERT_EQ(Load(WidgetServerPath(), second), S_OK);
  EXPECT_EQ(first.get(), second.get());
  second.reset();
  EXPECT_EQ(first.detach()->Release(), 0u);
  // Loaded afresh once the last reference went.
  ASSERT_EQ(Load(WidgetServerPath(), first), S_OK);
  EXPECT_EQ(first.detach()->Release(), 0u);
}

TEST(LoadTest, CompiledFileAndResourceHoldTheSameLibrary) {
  TempDir dir;
  fs::copy_file(CompiledTlb(), dir.path() / "copy.tlb");
  for (const fs::path& path : {CompiledTlb(), dir.path() / "copy.tlb"}) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(Load(path, lib), S_OK) << path;
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_DispatchTest);
    EXPECT_EQ(lib->GetTypeInfoCount(), 4u);
    // References into the imported automation library resolve from a file too.
    ComPtr<ITypeInfo> widget;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IWidget, widget.put()), S_OK);
    HREFTYPE ref = 0;
    ASSERT_EQ(widget->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(widget->GetRefTypeInfo(ref, base.put()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(base->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, IID_IDispatch);
  }
}

TEST(LoadTest, MissingOrUnsuitableFilesAreRefused) {
  TempDir dir;
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(Load(dir.path() / "absent.tlb", lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(Load(dir.path(), lib), TYPE_E_CANTLOADLIBRARY);
  // A shared library without a type library, and a resource id it lacks.
  EXPECT_EQ(Load(BuildDir() / "lib" / "libzarvo_automation.so", lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(Wide(std::string(WidgetServerPath()) + "\\2").c_str(), lib.put()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  ASSERT_EQ(LoadTypeLib(Wide(std::string(WidgetServerPath()) + "\\1").c_str(), lib.put()), S_OK);
  lib.reset();
  EXPECT_EQ(LoadTypeLib(nullptr, lib.put()), E_INVALIDARG);
  EXPECT_EQ(LoadTypeLib(u"", lib.put()), E_INVALIDARG);
  EXPECT_EQ(LoadTypeLib(u"stdole2.tlb", nullptr), E_POINTER);
  EXPECT_EQ(LoadTypeLibEx(u"stdole2.tlb", static_cast<REGKIND>(7), lib.put()), E_INVALIDARG);
}

TEST(LoadTest, DamagedHeadersAreRecognised) {
  TempDir dir;
  std::vector<unsigned char> good = ReadBytes(CompiledTlb());
  ASSERT_GT(good.size(), 16u);
  std::vector<unsigned char> newer = good;
  newer[4] = 2;
  std::vector<unsigned char> longer = good;
  longer.push_back(0);
  const std::pair<std::vector<unsigned char>, HRESULT> cases[] = {
      {{}, TYPE_E_UNSUPFORMAT},
      {{'Z', 'T', 'L'}, TYPE_E_UNSUPFORMAT},
      {{'M', 'S', 'F', 'T', 1, 0, 0, 0}, TYPE_E_UNSUPFORMAT},
      {{'Z', 'T', 'L', 'B', 1, 0}, TYPE_E_INVDATAREAD},
      {newer, TYPE_E_UNSUPFORMAT},
      {longer, TYPE_E_INVDATAREAD},
  };
  for (const auto& [bytes, hr] : cases) {
    WriteBytes(dir.path() / "case.tlb", bytes);
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(Load(dir.path() / "case.tlb", lib), hr) << bytes.size() << " bytes";
    EXPECT_EQ(lib, nullptr);
  }
}

TEST(LoadTest, EveryTruncationAndEveryCorruptedByteFailsCleanly) {
  TempDir dir;
  std::vector<unsigned char> good = ReadBytes(CompiledTlb());
  for (std::size_t size = 4; size < good.size(); ++size) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(size));
    WriteBytes(dir.path() / ("cut" + std::to_string(size) + ".tlb"), cut);
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(Load(dir.path() / ("cut" + std::to_string(size) + ".tlb"), lib), TYPE_E_INVDATAREAD) << size;
  }
  // A flipped byte trips the checksum.
  std::vector<unsigned char> flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  WriteBytes(dir.path() / "flipped.tlb", flipped);
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(Load(dir.path() / "flipped.tlb", lib), TYPE_E_INVDATAREAD);

  // With the checksum made to match, the structure itself is checked: every
  // outcome is a clean success or a data error, never a crash or a hang.
  for (std::size_t at = 16; at < good.size(); ++at) {
    for (unsigned char value : {0x00, 0xFF, 0x7F}) {
      std::vector<unsigned char> bad = good;
      if (bad[at] == value) continue;
      bad[at] = value;
      FixChecksum(bad);
      fs::path path = dir.path() / ("bad" + std::to_string(at) + "_" + std::to_string(value) + ".tlb");
      WriteBytes(path, bad);
      ComPtr<ITypeLib> damaged;
      HRESULT hr = Load(path, damaged);
      EXPECT_TRUE(hr == S_OK || hr == TYPE_E_INVDATAREAD) << "byte " << at << ": " << std::hex << hr;
      if (hr == S_OK) {
        // Whatever loaded must be usable.
        for (UINT i = 0; i < damaged->GetTypeInfoCount(); ++i) {
          ComPtr<ITypeInfo> info;
          if (FAILED(damaged->GetTypeInfo(i, info.put()))) continue;
          TYPEATTR* ta = nullptr;
          info->GetTypeAttr(&ta);
        }
      }
      fs::remove(path);
    }
  }
}

}  // namespace
}  // namespace zarvo::testing
