/*
 * Gives each connection test a registry sandbox, an initialised COM thread and both libraries
 * registered by the regsvr tool, then creates connections through CoCreateInstance, subscribes
 * receivers at connection points and reads back error information. Subscriber::Invoke turns each
 * event call into one text entry in the log it shares with the test, so the order of entries is
 * the order of calls. SetUp must run before any helper, and TearDown undoes it in reverse order:
 * environment, COM, then the sandbox. RunTool and ServerCanUnloadNow reach the built binaries
 * outside COM, through a shell pipe and the dynamic loader.
 */
#include "connection_fixture.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "automation/connection_points.h"
#include "automation/error_info.h"
#include "com/coapi.h"
#include "support/regsvr.h"
#include "text/code_page.h"

namespace zarvo::connection::testing {

// A null BSTR reads as empty, because SysStringLen answers 0 for it and the empty literal keeps
// the view's pointer valid.
std::string Utf8(BSTR text) {
  return text::WideToUtf8(std::u16string_view(text == nullptr ? u"" : text, SysStringLen(text)));
}
std::u16string Wide(const std::string& utf8) { return text::Utf8ToWide(utf8); }

HRESULT Subscriber::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) noexcept {
  std::string entry = name_ + ":" + std::to_string(id);
  // Arguments arrive last first.
  for (UINT i = params->cArgs; i-- > 0;) {
    // Counting i down from cArgs visits rgvarg[cArgs-1] first, so the entry lists arguments in
    // declaration order; `i-- > 0` also stops at once when cArgs is 0. Only VT_I4 values are
    // written into the entry, VT_UNKNOWN ones are only checked, and any other type fails the test.
    const VARIANT& argument = params->rgvarg[i];
    if (argument.vt == VT_I4) {
      entry += "(" + std::to_string(argument.lVal) + ")";
    } else if (argument.vt != VT_UNKNOWN) {
      ADD_FAILURE() << entry << ": an argument of type " << argument.vt;
    } else if (expected_unknown != nullptr && argument.punkVal != expected_unknown) {
      ADD_FAILURE() << entry << ": pUnk is not the connection's own IUnknown";
    }
  }
  log_.push_back(entry);
  // std::exchange clears the hook before it runs, so an action that raises another event while it
  // runs does not run a second time.
  if (auto action = std::exchange(on_next_event, nullptr)) action();
  // The entry is logged whether or not the receiver is set to fail, so a test can see that a
  // failing sink was still called.
  return fails_ ? E_FAIL : S_OK;
}

void RegisteredServer::SetUp() {
  RegistrySandbox::SetUp();
  // The optional lets TearDown end the thread's COM initialisation explicitly, before the sandbox
  // is torn down.
  com_.emplace();
  setenv("ZARVO_PASSWORD", "clave", 1);  // for the zarvo tool the tests run
  const auto lib = zarvo::testing::BuildDir() / "lib";
  // An ASSERT failure returns from SetUp, so a failed first registration skips the second.
  ASSERT_EQ(zarvo::testing::RunRegsvr("/s " + (lib / "libzado.so").string()), 0);
  ASSERT_EQ(zarvo::testing::RunRegsvr("/s " + (lib / "libZarvoConnections.so").string()), 0);
}

void RegisteredServer::TearDown() {
  unsetenv("ZARVO_PASSWORD");
  com_.reset();
  RegistrySandbox::TearDown();
}

ComPtr<IOrvoConnection> RegisteredServer::NewConnection() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZarvoConnections.OrvoConnection", &clsid), S_OK);
  ComPtr<IOrvoConnection> connection;
  // EXPECT instead of ASSERT lets the helper return; on failure the pointer is empty and the
  // thread's error text is streamed with the message.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnection, connection.put_void()), S_OK)
      << LastErrorText();
  return connection;
}

ComPtr<IOrvoConnection> RegisteredServer::PlacedConnection(const std::string& key_path) {
  ComPtr<IOrvoConnection> connection = NewConnection();
  VARIANT root{};
  root.vt = VT_I4;
  root.lVal = static_cast<LONG>(0x80000001u);
  // Root, key and pass phrase are only set here; nothing is saved or opened.
  EXPECT_EQ(connection->put_RootKey(root), S_OK);
  EXPECT_EQ(connection->put_RegistryKey(Bstr(Wide(key_path)).get()), S_OK);
  EXPECT_EQ(connection->put_Password(Bstr(u"clave").get()), S_OK);
  return connection;
}

DWORD RegisteredServer::Subscribe(IUnknown* source, IUnknown* sink, const IID& events) {
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(source->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(events, point.put()), S_OK);
  DWORD cookie = 0;
  // A cookie of 0 means that Advise handed none out.
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  return cookie;
}

std::string RegisteredServer::LastErrorText() {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo takes the information off the thread, so a second call answers "".
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  Bstr description;
  info->GetDescription(description.put());
  return text::WideToUtf8(description.view());
}

int RegisteredServer::RunTool(const std::string& command_line, std::string* output, const std::string& input) {
  const auto input_file = registry_dir() / "tool-input";
  // Input goes through a file in the sandbox and shell redirection; an empty `input` gives an
  // empty file, so the tool sees end of input at once.
  std::ofstream(input_file, std::ios::binary) << input;
  const std::string command =
      (zarvo::testing::BuildDir() / "bin").string() + "/" + command_line + " < '" + input_file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got;
  // Output is read to end of file even when `output` is null, so the tool never blocks on a full
  // pipe before pclose.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, got);
  }
  const int status = pclose(pipe);
  // A tool ended by a signal answers -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HRESULT RegisteredServer::ServerCanUnloadNow() {
  const auto path = zarvo::testing::BuildDir() / "lib" / "libZarvoConnections.so";
  // RTLD_NOLOAD only finds an already loaded library and raises its reference count, hence the
  // dlclose below.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return S_OK;  // not loaded at all
  using CanUnload = HRESULT (*)();
  auto can_unload = reinterpret_cast<CanUnload>(dlsym(library, "DllCanUnloadNow"));
  // A missing export counts as E_FAIL, which matches neither S_OK nor S_FALSE in the tests.
  const HRESULT answer = can_unload == nullptr ? E_FAIL : can_unload();
  dlclose(library);
  return answer;
}

}  // namespace zarvo::connection::testing
