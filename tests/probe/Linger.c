/* A process that lives on: what a plugin might start and forget. It writes
   its process id beside itself, so that a test can see it ended. Started
   with the command line "<program>" <number>, it also says whether the
   handle of that number is a pipe it holds. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int main(void) {
    WCHAR path[MAX_PATH];
    WCHAR *p, *name = path;
    char text[32];
    DWORD written = 0;
    HANDLE file;
    const WCHAR *channel;
    GetModuleFileNameW(NULL, path, MAX_PATH);
    for (p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    /* Given a handle's number (the probe's channel), says in linger-channel.txt
       whether that number names a pipe here: 2 when it does, 1 when not. */
    channel = wcschr(GetCommandLineW() + 1, L'"');
    if (channel != NULL) {
        while (*++channel == L' ') {
        }
        if (*channel >= L'0' && *channel <= L'9') {
            HANDLE handle = (HANDLE)(ULONG_PTR)_wcstoui64(channel, NULL, 10);
            lstrcpyW(name, L"linger-channel.txt");
            file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
            if (file != INVALID_HANDLE_VALUE) {
                text[0] = GetFileType(handle) == FILE_TYPE_PIPE ? '2' : '1';
                WriteFile(file, text, 1, &written, NULL);
                CloseHandle(file);
            }
        }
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
