// Usage: message_box_probe STYLE TEXT CAPTION
// Shows one message box and exits with the answer (0 when the call failed).
#include <cstdlib>
#include <string>

#include "text/code_page.h"
#include "ui/message_box.h"

int main(int argc, char** argv) {
  if (argc != 4) return 100;
  const auto style = static_cast<UINT>(std::strtoul(argv[1], nullptr, 0));
  const std::u16string text = zarvo::text::Utf8ToWide(argv[2]);
  const std::u16string caption = zarvo::text::Utf8ToWide(argv[3]);
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style);
}
