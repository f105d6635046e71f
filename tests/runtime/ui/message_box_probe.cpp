// Usage: message_box_probe STYLE TEXT CAPTION [core-application]
// Shows one message box and exits with the answer (0 when the call failed).
// With "core-application", the program first makes a non-GUI Qt
// application object, as a console host would.
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "text/code_page.h"
#include "ui/message_box.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 100;
  std::unique_ptr<QCoreApplication> host;
  if (argc == 5 && std::string(argv[4]) == "core-application") host = std::make_unique<QCoreApplication>(argc, argv);
  const auto style = static_cast<UINT>(std::strtoul(argv[1], nullptr, 0));
  const std::u16string text = zarvo::text::Utf8ToWide(argv[2]);
  const std::u16string caption = zarvo::text::Utf8ToWide(argv[3]);
  return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style);
}
