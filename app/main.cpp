#include "app/app.h"
#include "app/log.h"
#include "base/platform.h"
#include "quarn/quarn.h"

int main(int argc, char** argv) {
    Platform_OpenConsole();
    const int status = App_Main(argc, argv);
    // Started from a desktop's menu, a run that could not start says why where it is seen.
    if (status == 1 && Platform_StartedWithoutTerminal()) Display_ShowMessage(Log_Recent());
    return Platform_CloseConsole(status);
}
