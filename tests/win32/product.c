/* A Windows product for the tests: reports what it sees to the file named by
   PRODUCT_REPORT (appended, so that a chain of products leaves one report
   each): its arguments, its file, its current directory and the profile values that
   the test disc's settings script changes, read through the real profile
   functions. It then stays PRODUCT_MS milliseconds (default 300). */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static void Value(FILE* out, const char* file, const char* section, const char* key) {
  char value[256];
  if (file == NULL) {
    GetProfileStringA(section, key, "<none>", value, sizeof value);
  } else {
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, file);
  }
  fprintf(out, "%s [%s] %s=%s\n", file != NULL ? file : "win.ini", section, key, value);
}

int main(int argc, char** argv) {
  const char* report = getenv("PRODUCT_REPORT");
  const char* ms = getenv("PRODUCT_MS");
  char cwd[MAX_PATH] = "";
  if (report == NULL) return 2;
  FILE* out = fopen(report, "a");
  if (out == NULL) return 2;
  char module[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  GetModuleFileNameA(NULL, module, sizeof module);
  fprintf(out, "product %s\nmodule %s\ncwd %s\n", argv[0], module, cwd);
  for (int i = 1; i < argc; ++i) fprintf(out, "arg %s\n", argv[i]);
  Value(out, NULL, "Desktop", "Wallpaper");
  Value(out, NULL, "windows", "Beep");
  Value(out, NULL, "Star Courier", "Detail");
  Value(out, "system.ini", "386Enh", "MinTimeSlice");
  fclose(out);
  Sleep(ms != NULL ? (DWORD)atoi(ms) : 300);
  return 0;
}
