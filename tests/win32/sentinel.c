/* Another program of the user's session: a window that stays until the file
   named by its argument appears, then ends with status 7. A test starts it
   before the launcher and looks whether it outlived the launcher's end. */
#include <windows.h>

static const char* stop_file;

static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && GetFileAttributesA(stop_file) != INVALID_FILE_ATTRIBUTES) {
    PostQuitMessage(7);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

int main(int argc, char** argv) {
  WNDCLASSA wc = {0};
  MSG msg;
  if (argc != 2) return 2;
  stop_file = argv[1];
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "RunwaySentinel";
  if (!RegisterClassA(&wc)) return 3;
  HWND hwnd = CreateWindowA("RunwaySentinel", "Sentinel", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                            200, 100, NULL, NULL, wc.hInstance, NULL);
  if (hwnd == NULL) return 4;
  SetTimer(hwnd, 1, 100, NULL);
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}
