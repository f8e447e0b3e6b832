#include "app/app.h"
#include "base/platform.h"

int main(int argc, char** argv) {
    Platform_OpenConsole();
    const int status = App_Main(argc, argv);
    return Platform_CloseConsole(status);
}
