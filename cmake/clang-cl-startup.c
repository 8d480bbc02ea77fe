/*
 * A program's entry for the clang-cl lane (clang-cl-toolchain.cmake). Wine's
 * SDK has the UCRT but none of Visual C++'s start-up code, so this stands in
 * for mainCRTStartup: the UCRT sets up the arguments and the environment,
 * the C and C++ initializers run, and main's result ends the process through
 * exit, which flushes the streams. DLLs take Wine's own DllMainCRTStartup.
 */
#include <corecrt_startup.h>
#include <stdlib.h>

/* As Visual C++'s own start-up code does, it names the C library it needs. */
#pragma comment(lib, "ucrt.lib")
#pragma comment(lib, "vcruntime.lib")

int __cdecl main(int argc, char **argv);
/* Exported by the UCRT; Wine's headers do not declare them. */
_ACRTIMP void __cdecl _initterm(_PVFV *first, _PVFV *last);
_ACRTIMP int __cdecl _initterm_e(_PIFV *first, _PIFV *last);

/* The linker sorts the .CRT$X?? sections by name, so each pair brackets the
   initializers the compiler put between them (XI: C, XC: C++). */
#pragma section(".CRT$XIA", long, read)
#pragma section(".CRT$XIZ", long, read)
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
__declspec(allocate(".CRT$XIA")) static _PIFV firstCInit[] = {0};
__declspec(allocate(".CRT$XIZ")) static _PIFV lastCInit[] = {0};
__declspec(allocate(".CRT$XCA")) static _PVFV firstCppInit[] = {0};
__declspec(allocate(".CRT$XCZ")) static _PVFV lastCppInit[] = {0};

int __cdecl mainCRTStartup(void) {
    _set_app_type(_crt_console_app);
    if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 || _initialize_narrow_environment() != 0 ||
        _initterm_e(firstCInit, lastCInit) != 0) {
        _exit(255);
    }
    _initterm(firstCppInit, lastCppInit);
    exit(main(*__p___argc(), *__p___argv()));
}
