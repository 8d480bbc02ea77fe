// Shows a message box, as a module that asks for a licence does, and exits
// with the button that answered it (IDOK, 1), or 100 when none could be shown.
#include <windows.h>

int wmain() {
    int answer = MessageBoxW(nullptr, L"Activate product", L"Licence check", MB_OK);
    return answer > 0 ? answer : 100;
}
