#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// LeakSanitizer asks the executable for its default suppressions (the text
// of tests/lsan.supp, read at configure time), so a plain `ctest` in a
// sanitized build judges leaks as scripts/test.sh does; the script also
// passes the file through LSAN_OPTIONS for the tools tests run as child
// processes. Unused without the sanitizer.
extern "C" const char* __lsan_default_suppressions() {
  return
#include "lsan_suppressions.inc"
      ;
}

// Every test binary starts here. Dialogs run on Qt's offscreen platform
// unless the caller chose another one, so no test needs a real display.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
