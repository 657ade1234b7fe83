#pragma once

namespace tarrowin {

class TForm1;

// The program's life with its main window: the window's creation handler, the window shown, the
// event loop until the application ends. When the creation handler asked the program to end, the
// request waits in the queue and the loop ends as soon as it runs, without the close query.
// Returns the event loop's exit code.
int RunApplication(TForm1& form);

} // namespace tarrowin
