// Test hooks of the frame test server library.
#pragma once

extern "C" {

// The next FrameGadget objects fail to construct with `message` (UTF-8);
// null: they construct normally.
__attribute__((visibility("default"))) void FrameTestFailConstruction(const char* message);

// Path of the frame test server library.
__attribute__((visibility("default"))) const char* FrameTestServerPath();

}
