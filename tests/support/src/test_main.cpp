#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Every test binary starts here. Dialogs run on Qt's offscreen platform
// unless the caller chose another one, so no test needs a real display.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
