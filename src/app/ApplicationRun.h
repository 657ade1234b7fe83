#pragma once

namespace tarrowin {

class EndSignals;
class TForm1;

// Sends the requests to end the program to the window: the signals of endSignals, and the session
// manager's request to save.
void ConnectEndRequests(TForm1& form, EndSignals& endSignals);

// The program's life with its main window: the window's creation handler, the window shown, the
// event loop until the application ends. When the creation handler asked the program to end, the
// request waits in the queue and the loop ends as soon as it runs, without the close query.
// SIGTERM and SIGHUP, and the session manager's request to save, go through the window's close-time
// questions (EndSignals). Returns the event loop's exit code.
int RunApplication(TForm1& form);

} // namespace tarrowin
