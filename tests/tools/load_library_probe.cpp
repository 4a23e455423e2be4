// Loads the DLL named on its command line the ordinary way (the default search order, the program's own
// folder first) and exits 0 when it loaded: the DLL-planting test's proof that a planted DLL is found
// and recorded when a program does search its folder.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) { return LoadLibraryA(arguments) ? 0 : 1; }
