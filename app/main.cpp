#include "app/app.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    Platform_OpenConsole();
    const int status = App_Main(argc, argv);
    return Platform_CloseConsole(status);
}
