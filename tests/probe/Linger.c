/* A process that lives on: what a plugin might start and forget. It writes
   its process id beside itself, so that a test can see it ended. */
#include <windows.h>

#include <string.h>

int main(void) {
    WCHAR path[MAX_PATH];
    WCHAR *p, *name = path;
    char text[32];
    DWORD written = 0;
    HANDLE file;
    GetModuleFileNameW(NULL, path, MAX_PATH);
    for (p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    lstrcpyW(name, L"linger.pid");
    file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        wsprintfA(text, "%lu", GetCurrentProcessId());
        WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
        CloseHandle(file);
    }
    Sleep(INFINITE);
    return 0;
}
