// The services that the runtime calls in its host (windows, dialogs,
// messages, the busy indicator, block growth, the clock, the abort poll):
// one record of callbacks, each with its data word, that the host installs
// in one call. The runtime never calls the operating system itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value/engine_context.h"

namespace qel {

struct RuntimeHeader;

// The nine words of a dialog request.
struct DialogRequest {
  const char* title;
  int32_t titleLength;
  const char* prompt;
  int32_t promptLength;
  char* text;          // answer buffer
  int32_t capacity;
  int32_t* textLength;
  uint8_t answerExpected;
  uint8_t okIsDefault;
  uint8_t error;  // the message of an error: shown as one (the error icon)
};

// Host callbacks; each is called with its data word last.
using CreateWindowCallback = int (*)(RuntimeHeader* rt, int32_t instance, uint32_t* view,
                                     void* data);
// Letters: 's' report the client size into a and b, 'S' set it, 'f' front,
// 'u' update, 't' title from the text.
using WindowCommandCallback = int (*)(RuntimeHeader* rt, int32_t instance, char letter,
                                      const char* text, int32_t* a, int32_t* b, uint32_t view,
                                      void* data);
using ShowMessageCallback = void (*)(RuntimeHeader* rt, int32_t instance, const char* text,
                                     void* frame);
using DialogCallback = int (*)(const DialogRequest* request, void* data);
using BusyNotifyCallback = void (*)(int32_t on, double seconds, void* data);
// Replaces *block and *size by a larger block holding the same bytes; false
// when it cannot.
using ExpandMemoryCallback = bool (*)(RuntimeHeader** block, size_t* size, void* data);
using VariablesChangedCallback = void (*)(RuntimeHeader** handle, int32_t instance, void* data);

// Entries that may be null say what their absence means; the others always
// point at a function (the stand-ins below when the host has none).
struct RuntimeHostServices {
  // Polled while code runs; non-zero stops the run. Null: runs are not
  // interruptible.
  AbortCallback checkAbort;
  void* checkAbortData;
  // Opens the window of a new figure; 0 when it cannot. Null: figure without
  // arguments answers "Not supported".
  CreateWindowCallback createWindow;
  WindowCommandCallback windowCommand;  // 0: nothing done (no size reported)
  void* windowData;                     // of both window callbacks
  ShowMessageCallback showMessage;      // the handlers' status line
  void* showMessageData;
  // Shows a dialog; its low byte non-zero is OK. Null: dialogs end as
  // cancelled.
  DialogCallback dialog;
  void* dialogData;
  // Shows (on 1, with the seconds run so far) or hides the busy indicator
  // during long handlers. Null: no indicator, and the busy timer is not read.
  BusyNotifyCallback busyNotify;
  void* busyNotifyData;
  // Grows the block. Null: the block never grows and overflows are reported
  // at once.
  ExpandMemoryCallback expandMemory;
  void* expandMemoryData;
  // The clock behind the engine's and the runtime's timers: `timerArea`
  // holds six timer states of `timerStateSize` bytes, three for the engine
  // and three for the runtime. Null: every timer reads 0.
  HostClockCallback clock;
  uint8_t* timerArea;
  int32_t timerStateSize;
  // Told after a handler stored into the application's variables.
  VariablesChangedCallback variablesChanged;
  void* variablesChangedData;
  // Polled while a figure paints; non-zero ends the paint's long work (a
  // 3-D subplot's depth ordering), what is left drawn roughly. Null: the
  // abort poll serves.
  AbortCallback checkPaintStop;
  void* checkPaintStopData;
  // Told the text of each handler error (the message with its function and
  // line, and "in NAME handler"), as it goes to descriptor 2 too; told null
  // when a handler of a user's action (key, mouse, menu, import, export,
  // data file) succeeded after it. Null: errors go to descriptor 2 only.
  ShowMessageCallback handlerError;
  void* handlerErrorData;
};

// Stand-ins that do nothing.
namespace host_stubs {
int NoWindowCommand(RuntimeHeader*, int32_t, char, const char*, int32_t*, int32_t*, uint32_t,
                    void*);
void NoMessage(RuntimeHeader*, int32_t, const char*, void*);
void NoVariablesChanged(RuntimeHeader**, int32_t, void*);
}  // namespace host_stubs

// The services of a host that has none: nothing interrupts a run, there are
// no windows, dialogs, busy indicator, clock or growth, and messages and
// variable changes go nowhere.
inline constexpr RuntimeHostServices kNullRuntimeHostServices = {
    .checkAbort = nullptr,
    .checkAbortData = nullptr,
    .createWindow = nullptr,
    .windowCommand = host_stubs::NoWindowCommand,
    .windowData = nullptr,
    .showMessage = host_stubs::NoMessage,
    .showMessageData = nullptr,
    .dialog = nullptr,
    .dialogData = nullptr,
    .busyNotify = nullptr,
    .busyNotifyData = nullptr,
    .expandMemory = nullptr,
    .expandMemoryData = nullptr,
    .clock = nullptr,
    .timerArea = nullptr,
    .timerStateSize = 0,
    .variablesChanged = host_stubs::NoVariablesChanged,
    .variablesChangedData = nullptr,
    .checkPaintStop = nullptr,
    .checkPaintStopData = nullptr,
    .handlerError = nullptr,
    .handlerErrorData = nullptr,
};

}  // namespace qel
