// The destination dialog on Linux: the scripted desktop answers it as the dialog "RunDestinationDialog",
// whose subject is the text the edit box would show. A queued answer's result is the dialog's (1 OK,
// 2 Cancel); its text, when not empty, is what the user typed before OK and becomes g_destination. A hook
// answers with its result and may write g_destination itself. Without either the user confirms the text as
// shown.
#include "ui/ui.h"

#include <string>

#include "platform/host/desktop.h"
#include "startup/startup.h"

int RunDestinationDialog(const WCHAR *archiveBaseName) {
  g_archiveBaseName = archiveBaseName;
  DesktopCall call;
  call.kind = DesktopKind::Dialog;
  call.caption = L"RunDestinationDialog";
  call.text = g_destination;
  LRESULT hooked = 0;
  if (DesktopRecord(call, &hooked))
    return (int)hooked;
  DesktopAnswer answer;
  if (!DesktopTakeDialogAnswer(L"RunDestinationDialog", &answer))
    return IDOK;
  if (answer.result == IDOK && !answer.text.empty())
    lstrcpynW(g_destination, HostWiden(answer.text).c_str(), MAX_PATH);
  return answer.result;
}
